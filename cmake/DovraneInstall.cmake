# Where an install puts the program. The program finds its component
# libraries in components/ beside its own executable, and its texts in
# locale/ beside it, so all of it lives in one private folder; the command on
# PATH is a link to it (the program resolves /proc/self/exe, which follows
# the link). A private folder also keeps locale/ out of bin/, where Debian's
# own `locale` program lives.
include(GNUInstallDirs)
set(DOVRANE_INSTALL_DIR "lib/dovrane" CACHE STRING
  "Folder (relative to the prefix) of the program, its components and its texts")

function(dovrane_install_program)
  install(TARGETS dovrane RUNTIME DESTINATION ${DOVRANE_INSTALL_DIR})
  install(TARGETS platform LIBRARY DESTINATION ${DOVRANE_INSTALL_DIR})
  install(TARGETS amappcore amsiblings LIBRARY DESTINATION ${DOVRANE_INSTALL_DIR}/components)
  # The build tree's run paths name the build tree; an install names its own
  # folder instead, so the same files work wherever the prefix is.
  set_target_properties(dovrane platform PROPERTIES INSTALL_RPATH "$ORIGIN")
  set_target_properties(amappcore amsiblings PROPERTIES INSTALL_RPATH "$ORIGIN/..")
  # A relative link, made under DESTDIR too, so that a staged install (the
  # Debian package) carries it as it is.
  file(RELATIVE_PATH link_target "/${CMAKE_INSTALL_BINDIR}" "/${DOVRANE_INSTALL_DIR}/dovrane")
  install(CODE "
    set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(MAKE_DIRECTORY \"\${bin}\")
    file(CREATE_LINK \"${link_target}\" \"\${bin}/dovrane\" SYMBOLIC)
    message(STATUS \"Installing: \${bin}/dovrane -> ${link_target}\")")
endfunction()
