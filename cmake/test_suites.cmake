# Run by ctest (cmake -P semantics, inside the test file's include): lists
# the suites of one test program and writes a ctest file with one test per
# suite, `<area>.<Suite>`, run as `--gtest_filter=<Suite>.*`.
#
# One process per suite rather than per test: each process of a sanitizer
# build spends about 0.4 s before its first test (registering the globals of
# a program that holds most of the dock) and again in the leak scan at exit,
# which for one-process-per-test was more than the tests themselves. A suite
# still gets a fresh process, leak check and timeout of its own; the area in
# the name keeps suites of the same name in two programs apart.
#
# Inputs: TEST_EXECUTABLE, TEST_WORKING_DIR, TEST_AREA, CTEST_FILE.
execute_process(
  COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${TEST_WORKING_DIR}"
  TIMEOUT 60
  OUTPUT_VARIABLE _out
  ERROR_VARIABLE _err
  RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "listing the tests of ${TEST_EXECUTABLE} failed (${_rc}):\n${_out}\n${_err}")
endif()

string(REPLACE ";" "\\;" _out "${_out}")
string(REPLACE "\n" ";" _lines "${_out}")
set(_script "")
set(_count 0)
foreach(_line IN LISTS _lines)
  # A suite line: "Suite." or "Prefix/Suite/0.  # TypeParam = …"; the tests
  # under it are indented.
  if(_line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.( .*)?$")
    set(_suite "${CMAKE_MATCH_1}")
    set(_name "${TEST_AREA}.${_suite}")
    string(APPEND _script
      "add_test([==[${_name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${_suite}.*]==])\n"
      "set_tests_properties([==[${_name}]==] PROPERTIES WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==] LABELS [==[${TEST_AREA}]==])\n")
    math(EXPR _count "${_count} + 1")
  endif()
endforeach()
if(_count EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} lists no test suites:\n${_out}")
endif()
file(WRITE "${CTEST_FILE}" "${_script}")
