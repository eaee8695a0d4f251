# Runs before a unity unit compiles when one of its sources changed: its
# sources must still be able to share it (cmake/unity.cmake), which an edit
# can undo without CMake knowing. When they no longer can, this marks the
# build's configuration out of date (REGROUP is among the files it depends
# on) and stops the build; the next build regroups them.
#
#   cmake -DVORO_UNITY_SCANS=DIR -DHEADER_NAMES=FILE -DSOURCES=A|B|... -DDIRECTIVES=N,M|...
#         -DUNIT=FILE -DSTAMP=FILE -DREGROUP=FILE -P unity_check.cmake
cmake_policy(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/unity_scan.cmake)
include(${HEADER_NAMES})

function(voro_unity_regroup why)
  file(TOUCH "${REGROUP}")
  message(FATAL_ERROR "${why}: the unity unit ${UNIT} no longer holds its sources; the next build "
                      "regroups them (cmake/unity.cmake).")
endfunction()

string(REPLACE "|" ";" sources "${SOURCES}")
# Each source's using-directives when CMake put it in the unit: they were
# checked against the headers then.
string(REPLACE "|" ";" directives "${DIRECTIVES}")
set(first TRUE)
foreach(file IN LISTS sources)
  voro_unity_scan(${file} s)
  if(s_alone)
    voro_unity_regroup("${file} now compiles alone")
  endif()
  list(POP_FRONT directives were)
  string(REPLACE ";" "," now "-${s_directives}")
  if(NOT "${now}" STREQUAL "${were}")
    voro_unity_regroup("${file} now names other namespaces in its using-directives")
  endif()
  voro_unity_own_names()
  voro_unity_aliases()
  if(first)
    voro_unity_open(0)
    set(first FALSE)
  else()
    voro_unity_fits(0)
    if(NOT fits)
      voro_unity_regroup("${file} and an earlier source of its unit now share `${clash}`")
    endif()
  endif()
  voro_unity_join(0 ${file})
endforeach()
file(TOUCH "${STAMP}")
