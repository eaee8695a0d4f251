# Shared build helpers.

# voro_message_table(TARGET NAME SYMBOL FILES...): compiles the message files
# into a generated source that defines the table `SYMBOL` and adds it to TARGET.
function(voro_message_table target name symbol)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${name}_messages.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND msgtable_gen ${symbol} ${out} ${ARGN}
    DEPENDS msgtable_gen ${ARGN}
    COMMENT "Generating the ${name} message table"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()

# Test sources are mostly template instantiations: optimising them costs a
# good part of their build time and buys the tests nothing. -Og keeps the few
# optimisations that cost little to compile (a fifth less CPU than -O1 on the
# test units; -O0 costs as much); the libraries the tests link stay at -O2,
# so the tests still run the optimised product code, and timing lives in
# bench/. Their line tables (-g1) cost a tenth of their CPU and serve only a
# debugger stepping through a test: they are left out (-g0); the libraries
# keep theirs, and a failure still names its file and line, a crash its
# functions.
function(voro_test_options target)
  if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
    target_compile_options(${target} PRIVATE -Og -g0)
  endif()
endfunction()

# The test programs are the largest links (every test and library, with
# debug information): lld links them in a third of the CPU and wall time of
# the default linker. The voro program keeps the default one, whose layout
# its start-up measurements were taken with.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld VORO_HAVE_LLD)
function(voro_test_link target)
  if(VORO_HAVE_LLD)
    target_link_options(${target} PRIVATE -fuse-ld=lld)
  endif()
endfunction()

# Sources per unity unit (cmake/unity.cmake).
if(NOT DEFINED VORO_UNITY_SIZE)
  set(VORO_UNITY_SIZE 16)
endif()
if(NOT DEFINED VORO_TEST_UNITY_SIZE)
  set(VORO_TEST_UNITY_SIZE 16)
endif()

# voro_tests(NAME LIBS...): one test executable from every *_test.cpp under
# the current tests/ folder, each case registered with CTest, and the
# *_subjects.cpp units that compile the generated protocol checks once.
function(voro_tests name)
  file(GLOB_RECURSE test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp
                                                   ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_subjects.cpp)
  if(NOT test_sources)
    return()
  endif()
  set(message_users "")
  if(TARGET voro_test_messages_pch)
    voro_take_message_users(test_sources message_users)
  endif()
  # The subjects units all instantiate the samplers and codecs of the records
  # they reach, most of them the same records: as one unit (with the message
  # enumerations, whose samplers reach nearly all of them) each is compiled
  # once. All of them cost about what the message enumerations' alone did.
  set(subjects ${test_sources} ${message_users})
  list(FILTER subjects INCLUDE REGEX "_subjects\\.cpp$")
  if(VORO_UNITY AND message_users AND subjects)
    list(REMOVE_ITEM test_sources ${subjects})
    list(REMOVE_ITEM message_users ${subjects})
    list(PREPEND message_users ${subjects})
  endif()
  add_executable(${name} ${test_sources})
  voro_unity(${name} tests ${VORO_TEST_UNITY_SIZE} ${test_sources})
  target_link_libraries(${name} PRIVATE ${ARGN} voro_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  voro_test_options(${name})
  voro_test_link(${name})
  voro_test_precompile(${name})
  if(message_users)
    # Compiled as the program's own sources: the definitions a caller gives
    # the program later are its through voro_test_definitions().
    add_library(${name}_messages OBJECT ${message_users})
    if(VORO_UNITY AND subjects)
      list(LENGTH subjects all)
      voro_unity(${name}_messages subjects ${all} ${subjects})
    endif()
    voro_unity(${name}_messages messages ${VORO_TEST_UNITY_SIZE} ${message_users})
    target_link_libraries(${name}_messages PRIVATE ${ARGN} voro_test_support GTest::gtest GTest::gmock)
    voro_test_options(${name}_messages)
    target_compile_options(${name}_messages PRIVATE ${VORO_PCH_OPTIONS})
    target_precompile_headers(${name}_messages REUSE_FROM voro_test_messages_pch)
    target_sources(${name} PRIVATE $<TARGET_OBJECTS:${name}_messages>)
  endif()
  voro_discover_tests(${name})
endfunction()

# voro_discover_tests(NAME [gtest_discover_tests options...]): the tests of
# the program NAME, each run with the tests' environment:
# - Sessions that start a shell run the user's login shell. The machine's own
#   bash profile (version managers that rehash under a lock, and so on) can
#   take a minute under a loaded test run: the tests' shell is sh, whose
#   login reads only the portable profile. A test that needs another sets it.
# - The diagrams that daemons under test draw ask for Mermaid at a loopback
#   port nothing serves (the discard port), never at its public host: the
#   card keeps its code and nothing reaches out. A test that draws sets its own.
# - Daemons under test start no network node unless the test asks for one
#   (tests/support/daemon_launcher.h).
# The variables go through `env` in front of the program rather than the
# tests' ENVIRONMENT property: gtest_discover_tests writes a list there as
# separate arguments, so every variable past the first was dropped.
set(VORO_TEST_ENVIRONMENT SHELL=/bin/sh VORO_AI_MERMAID_BASE=http://127.0.0.1:9 VORO_NO_NET=1)
function(voro_discover_tests name)
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "/usr/bin/env;${VORO_TEST_ENVIRONMENT}")
  cmake_parse_arguments(discover "" "" "PROPERTIES" ${ARGN})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 ${discover_UNPARSED_ARGUMENTS}
                       PROPERTIES TIMEOUT 300 ${discover_PROPERTIES})
endfunction()

# voro_test_definitions(NAME DEFINITIONS...): compile definitions of the test
# program NAME made by voro_tests, on all of its sources.
function(voro_test_definitions name)
  target_compile_definitions(${name} PRIVATE ${ARGN})
  if(TARGET ${name}_messages)
    target_compile_definitions(${name}_messages PRIVATE ${ARGN})
  endif()
endfunction()

# Precompiled headers: the heavy headers that rarely change, parsed once per
# target family instead of once per source. Only stable headers belong here:
# any change to one rebuilds every source that uses the header. The message
# enumerations and feature records change with every feature, so they stay
# out; sources include them where they use them.
# Off by default: measured on g++ 12, loading a precompiled header of the
# standard library, JSON and GoogleTest (120 MB) costs every source 4 to 6 s
# of CPU, more than parsing those headers saves most of them.
option(VORO_PCH "Precompile the heavy stable headers" OFF)
# GoogleTest alone, for the test programs, is another matter: every test
# source parses it, and loading it precompiled (85 MB) saved each test source
# about 2 s of CPU when compiled alone, for one 10 s compile per build; a
# whole clean build on 2 cores got through 329 units in the time the build
# without it compiled 230.
option(VORO_TEST_PCH "Precompile GoogleTest for the test programs" ON)
# The standard library alone is yet another: its headers are most of what a
# small source parses (the dozen a daemon source includes cost 2.3 s of CPU
# on their own), and loading them precompiled (80 MB) costs a tenth of a
# second. Measured on single units: cli/daemon/runtime/state.cpp 4.5 s -> 2.7 s,
# session_notice.cpp 7.4 s -> 4.9 s, signals.cpp 16 s -> 12.3 s, and a tiny
# source 0.7 s -> 0.8 s. Builds without it (VORO_STD_PCH=OFF) keep every file
# honest about its own includes.
option(VORO_STD_PCH "Precompile the standard library headers for the library and the program" ON)
# The options of a source that uses a precompiled header.
set(VORO_PCH_OPTIONS -Winvalid-pch)
if(VORO_PCH OR VORO_TEST_PCH OR VORO_STD_PCH)
  # The compiler cache hashes the precompiled header itself only when the
  # preprocessor names it, and must not refuse sources that use one.
  if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
    set(CMAKE_CXX_COMPILER_LAUNCHER env CCACHE_SLOPPINESS=pch_defines,time_macros ${CMAKE_CXX_COMPILER_LAUNCHER})
    list(APPEND VORO_PCH_OPTIONS -fpch-preprocess)
  endif()
endif()
if(VORO_PCH)
  add_compile_options(${VORO_PCH_OPTIONS})
endif()

set(VORO_PCH_STD
  <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <cstdio> <cstdlib> <cstring>
  <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional> <set> <span>
  <sstream> <string> <string_view> <thread> <tuple> <unordered_map> <utility> <variant> <vector>)
# The protocol's record mechanism and JSON: nearly every source of the
# library or the program reaches them.
set(VORO_PCH_LIBRARY ${VORO_PCH_STD} <nlohmann/json.hpp> "${PROJECT_SOURCE_DIR}/core/proto/codec.h")
# Tests take outside headers only: a test may name things (`using
# nlohmann::json;`) that our headers would make clash.
set(VORO_PCH_TESTS ${VORO_PCH_STD} <nlohmann/json.hpp> <gtest/gtest.h>)

# The protocol's two message enumerations (every request, every reply) are
# the heaviest headers a source can include: parsing them and their records
# costs each user 2 to 6 s of CPU. The sources that include them (directly or
# through one of our headers) are compiled apart with both precompiled, on
# top of their family's. A change to any record rebuilds those sources
# anyway, so the shared header costs them no extra rebuilds. A source that
# starts or stops including them moves at the next configure; until then it
# still builds.
set(VORO_MESSAGE_HEADERS "${PROJECT_SOURCE_DIR}/core/proto/client_msg.h" "${PROJECT_SOURCE_DIR}/core/proto/server_msg.h")
set(voro_message_include "^#include \"core/proto/(client|server)_msg\\.h\"")
file(GLOB_RECURSE voro_all_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/core/*.h ${PROJECT_SOURCE_DIR}/cli/*.h
     ${PROJECT_SOURCE_DIR}/tests/*.h)
set(voro_message_names "core/proto/client_msg\\.h" "core/proto/server_msg\\.h")
foreach(header IN LISTS voro_all_headers)
  file(STRINGS "${header}" hit REGEX "${voro_message_include}" LIMIT_COUNT 1)
  if(hit)
    file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${header}")
    string(REPLACE "." "\\." relative "${relative}")
    list(APPEND voro_message_names "${relative}")
  endif()
endforeach()
list(JOIN voro_message_names "|" voro_message_alternatives)
set(VORO_MESSAGE_USER_REGEX "^#include \"(${voro_message_alternatives})\"")

# voro_take_message_users(SOURCES_VAR USERS_VAR): moves the sources of the
# list SOURCES_VAR that include the message headers to the list USERS_VAR.
function(voro_take_message_users sources_var users_var)
  set(rest "")
  set(users "")
  foreach(source IN LISTS ${sources_var})
    file(STRINGS "${source}" hit REGEX "${VORO_MESSAGE_USER_REGEX}" LIMIT_COUNT 1)
    if(hit)
      list(APPEND users "${source}")
    else()
      list(APPEND rest "${source}")
    endif()
  endforeach()
  set(${sources_var} "${rest}" PARENT_SCOPE)
  set(${users_var} "${users}" PARENT_SCOPE)
endfunction()

# voro_precompile(TARGET LIBRARY|TESTS): gives TARGET the precompiled headers
# of its kind. voro_precompile_reuse(TARGET FROM): uses FROM's, which must be
# compiled with the same options.
# With only VORO_STD_PCH, the library's kind is the standard library set.
function(voro_precompile target kind)
  if(VORO_PCH)
    target_precompile_headers(${target} PRIVATE ${VORO_PCH_${kind}})
  elseif(VORO_STD_PCH AND kind STREQUAL "LIBRARY")
    target_compile_options(${target} PRIVATE ${VORO_PCH_OPTIONS})
    target_precompile_headers(${target} PRIVATE ${VORO_PCH_STD})
  endif()
endfunction()
function(voro_precompile_reuse target from)
  if(VORO_PCH)
    target_precompile_headers(${target} REUSE_FROM ${from})
  elseif(VORO_STD_PCH)
    target_compile_options(${target} PRIVATE ${VORO_PCH_OPTIONS})
    target_precompile_headers(${target} REUSE_FROM ${from})
  endif()
endfunction()

# The test programs' GoogleTest, compiled once with their options by a target
# of its own: the shared test helpers stay optimised, since the benchmarks
# use them too.
if(VORO_TEST_PCH AND NOT VORO_PCH)
  set(voro_test_pch_source ${PROJECT_BINARY_DIR}/voro_test_pch.cpp)
  file(CONFIGURE OUTPUT ${voro_test_pch_source} CONTENT "// Holds the test programs' precompiled GoogleTest.\n")
  add_library(voro_test_pch OBJECT ${voro_test_pch_source})
  target_link_libraries(voro_test_pch PRIVATE GTest::gtest)
  voro_test_options(voro_test_pch)
  target_compile_options(voro_test_pch PRIVATE ${VORO_PCH_OPTIONS})
  target_precompile_headers(voro_test_pch PRIVATE <gtest/gtest.h>)
  # GoogleTest and the message headers, for the test sources that use both.
  add_library(voro_test_messages_pch OBJECT ${voro_test_pch_source})
  target_link_libraries(voro_test_messages_pch PRIVATE core GTest::gtest)
  voro_test_options(voro_test_messages_pch)
  target_compile_options(voro_test_messages_pch PRIVATE ${VORO_PCH_OPTIONS})
  target_precompile_headers(voro_test_messages_pch PRIVATE <gtest/gtest.h> ${VORO_MESSAGE_HEADERS})
endif()
function(voro_test_precompile target)
  if(VORO_PCH)
    target_precompile_headers(${target} REUSE_FROM voro_test_support)
  elseif(VORO_TEST_PCH)
    target_compile_options(${target} PRIVATE ${VORO_PCH_OPTIONS})
    target_precompile_headers(${target} REUSE_FROM voro_test_pch)
  endif()
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/unity.cmake)
