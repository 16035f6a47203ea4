# One helper pair for every target of the tree: a subsystem library, a test,
# a benchmark and a fuzz harness all get the same warnings and sanitizers.

set(DOVRANE_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    -Wold-style-cast -Wcast-align -Wunused -Woverloaded-virtual
    -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
set(DOVRANE_C_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wformat=2)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # GCC 12 at -O3 reports -Wrestrict inside libstdc++'s own string appends
  # (GCC bug 105329); the Release preset would not build with -Werror.
  list(APPEND DOVRANE_WARNINGS -Wno-restrict)
endif()
if(DOVRANE_WERROR)
  list(APPEND DOVRANE_WARNINGS -Werror)
  list(APPEND DOVRANE_C_WARNINGS -Werror)
endif()

if(DOVRANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(DOVRANE_FUZZ)
  # Everything the harnesses reach is instrumented for coverage; only the
  # harnesses themselves link libFuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Symbols stay inside the library that defines them unless it exports them on
# purpose (the PL_ functions, NSGetModule, the platform's API).
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_C_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)

function(dovrane_apply_warnings target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:${DOVRANE_WARNINGS}>
    $<$<COMPILE_LANGUAGE:C>:${DOVRANE_C_WARNINGS}>)
endfunction()

# dovrane_library(NAME SOURCES ... [DEPS ...])
# One subsystem: an object library whose objects go into the shared library of
# its top-level piece (see dovrane_shared_library) and into that piece's static
# twin, which the tests link. DEPS are public: whoever links the objects needs
# them too.
function(dovrane_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;DEFINES" ${ARGN})
  add_library(${name} OBJECT ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  if(ARG_DEFINES)
    target_compile_definitions(${name} PUBLIC ${ARG_DEFINES})
  endif()
  dovrane_apply_warnings(${name})
endfunction()

# dovrane_shared_library(NAME PARTS objlib... [EXPORTS version-script] [OUTPUT_DIR dir])
# Builds libNAME.so from the objects of its parts, and NAME_static, a static
# archive of the same objects for tests that reach internals. With EXPORTS,
# only the symbols the version script names leave the library.
function(dovrane_shared_library name)
  cmake_parse_arguments(ARG "" "EXPORTS;OUTPUT_DIR" "PARTS;DEPS" ${ARGN})
  # A target needs one source of its own; the parts bring the real ones.
  set(anchor ${CMAKE_CURRENT_BINARY_DIR}/${name}_library.cpp)
  file(WRITE ${anchor} "// ${name} is built from the objects of its parts.\n")
  add_library(${name} SHARED ${anchor})
  add_library(${name}_static STATIC ${anchor})
  foreach(target ${name} ${name}_static)
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
    # Linking an object library directly takes its objects and its usage
    # requirements; the static twin hands both on to the tests.
    target_link_libraries(${target} PUBLIC ${ARG_PARTS} ${ARG_DEPS})
  endforeach()
  # clang links its sanitizer runtimes into programs only, so an instrumented
  # shared library keeps references to them open until a program loads it.
  if(NOT (DOVRANE_FUZZ OR (DOVRANE_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")))
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
  if(ARG_EXPORTS)
    target_link_options(${name} PRIVATE -Wl,--version-script=${ARG_EXPORTS})
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${ARG_EXPORTS})
  endif()
  if(ARG_OUTPUT_DIR)
    set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIR})
  endif()
endfunction()

# dovrane_test(NAME SOURCES ... [DEPS ...] [LABELS ...])
function(dovrane_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  dovrane_apply_warnings(${name})
  include(GoogleTest)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${ARG_LABELS}" ENVIRONMENT "DOVRANE_BUILD_DIR=${CMAKE_BINARY_DIR}")
endfunction()

# dovrane_bench(NAME SOURCES ... [DEPS ...])
function(dovrane_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  dovrane_apply_warnings(${name})
endfunction()

# dovrane_fuzz(NAME SOURCES ... [DEPS ...]): a libFuzzer harness.
function(dovrane_fuzz name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  dovrane_apply_warnings(${name})
endfunction()

# dovrane_glob_library(NAME [DEPS ...]): the subsystem library of the calling
# folder, made of every .cpp in it (a new unit needs no edit here).
function(dovrane_glob_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;DEFINES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(NOT sources)
    # A folder of headers only so far: it still carries its usage requirements.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  dovrane_library(${name} SOURCES ${sources} DEPS ${ARG_DEPS} DEFINES ${ARG_DEFINES})
endfunction()

# dovrane_test_folder(PREFIX [RECURSE] DEPS ...): one test program per
# *_test.cpp of the calling folder (and, with RECURSE, of its subfolders),
# named PREFIX_<unit>_test.
function(dovrane_test_folder prefix)
  cmake_parse_arguments(ARG "RECURSE" "" "DEPS;LABELS" ${ARGN})
  if(ARG_RECURSE)
    file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  else()
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  endif()
  foreach(test IN LISTS tests)
    get_filename_component(unit ${test} NAME_WE)
    dovrane_test(${prefix}_${unit} SOURCES ${test} DEPS ${ARG_DEPS} LABELS ${prefix} ${ARG_LABELS})
  endforeach()
endfunction()
