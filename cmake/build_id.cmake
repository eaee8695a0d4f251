# Writes the build identity source, touching it only when the commit changed,
# so a new commit recompiles one small file.
execute_process(
  COMMAND git -C ${SRC} rev-parse --short=12 HEAD
  OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE rc ERROR_QUIET)
if(NOT rc EQUAL 0 OR commit STREQUAL "")
  set(commit "000000000000")
endif()
string(TOLOWER "${commit}" commit)
set(text "// Generated at build time.\nnamespace build_info { extern const char kCommit[] = \"${commit}\"; }\n")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT "${old}" STREQUAL "${text}")
  file(WRITE ${OUT} "${text}")
endif()
