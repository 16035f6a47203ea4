# cmake -DNM=nm -DLIBRARY=libamappcore.so -DEXPECTED=expected_exports.txt -P check_exports.cmake
# Fails when the library defines a dynamic symbol other than NSGetModule and
# the PL_ functions, when an expected PL_ name is missing, or when a name and
# its second name (Byte/Char) are not one function.
cmake_minimum_required(VERSION 3.25)

foreach(var NM LIBRARY EXPECTED)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_exports: ${var} is not set")
  endif()
endforeach()

execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE listing RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "check_exports: ${NM} failed on ${LIBRARY}: ${errors}")
endif()

string(REPLACE "\n" ";" lines "${listing}")
set(defined "")
set(strays "")
foreach(line IN LISTS lines)
  # "ADDRESS TYPE NAME", the name possibly carrying a version ("@@...").
  if(NOT line MATCHES "^([0-9a-fA-F]+) +([A-Za-z]) +([^@ ]+)")
    continue()
  endif()
  set(name ${CMAKE_MATCH_3})
  set(address_of_${name} ${CMAKE_MATCH_1})
  list(APPEND defined ${name})
  if(NOT name MATCHES "^PL_" AND NOT name STREQUAL "NSGetModule")
    list(APPEND strays ${name})
  endif()
endforeach()

file(STRINGS ${EXPECTED} expected REGEX "^[^#]")
set(missing "")
foreach(name IN LISTS expected)
  string(STRIP "${name}" name)
  if(name AND NOT name IN_LIST defined)
    list(APPEND missing ${name})
  endif()
endforeach()

set(split "")
foreach(pair "PL_WriteByteToBuffer;PL_WriteCharToBuffer" "PL_ReadByteFromBuffer;PL_ReadCharFromBuffer")
  list(GET pair 0 first)
  list(GET pair 1 second)
  if(DEFINED address_of_${first} AND DEFINED address_of_${second}
     AND NOT address_of_${first} STREQUAL address_of_${second})
    list(APPEND split "${first}/${second}")
  endif()
endforeach()

if(strays OR missing OR split)
  list(JOIN strays " " strays)
  list(JOIN missing " " missing)
  list(JOIN split " " split)
  message(FATAL_ERROR "check_exports: ${LIBRARY}\n"
    "  exported beyond NSGetModule and PL_*: ${strays}\n"
    "  missing: ${missing}\n"
    "  two functions where there should be one: ${split}")
endif()
list(LENGTH defined count)
message(STATUS "check_exports: ${count} symbols, all expected names present")
