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

# voro_tests(NAME LIBS...): one test executable from every *_test.cpp under
# the current tests/ folder, each case registered with CTest.
function(voro_tests name)
  file(GLOB_RECURSE test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  if(NOT test_sources)
    return()
  endif()
  add_executable(${name} ${test_sources})
  target_link_libraries(${name} PRIVATE ${ARGN} voro_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  # Test sources are mostly template instantiations: optimising them fully
  # costs a quarter of their build time and buys the tests nothing.
  if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
    target_compile_options(${name} PRIVATE -O1)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
