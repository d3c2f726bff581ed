# Helpers every area uses, so that a subsystem's CMakeLists is three lines.

set_property(GLOBAL PROPERTY TAVIX_CORE_LIBS "")
include(${CMAKE_CURRENT_LIST_DIR}/layers.cmake)

# A fuzz build instruments everything it compiles: the fuzzer steers by the
# coverage of the code under test, which lives in the libraries a target
# links, not in the target's own file. Every program of the build then needs
# the sanitizer runtimes at link time; only fuzz targets link libFuzzer.
if(TAVIX_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# tavix_own_target(<target>): a target of the project's own code; with
# TAVIX_WERROR its warnings fail the build (third-party code never goes
# through here).
function(tavix_own_target target)
  if(TAVIX_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# tavix_library(<area> [DEPS libs...])
# Builds every .cpp of the calling folder into tavix_<area>. Core libraries
# never see the GUI toolkit's headers: including GTK/WebKit/X11 from one fails
# to compile, and the check below fails the configure if one links it.
function(tavix_library area)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(_src)
    add_library(tavix_${area} STATIC ${_src})
    tavix_own_target(tavix_${area})
  else()
    add_library(tavix_${area} INTERFACE)
  endif()
  set(_scope PUBLIC)
  if(NOT _src)
    set(_scope INTERFACE)
  endif()
  target_include_directories(tavix_${area} ${_scope} ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(tavix_${area} ${_scope} nlohmann_json::nlohmann_json Threads::Threads ${A_DEPS})
  set_property(GLOBAL APPEND PROPERTY TAVIX_CORE_LIBS tavix_${area})
  file(RELATIVE_PATH _folder ${CMAKE_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  tavix_layer(tavix_${area} ${_folder} ${A_DEPS})
endfunction()

# What every test program shares, made once: the source folder's absolute
# path in one small generated source (tests/support/source_paths.h), so that
# no other test object carries it and a clone in another folder still finds
# them in the compiler cache; and one precompiled header of the test
# framework, the JSON library and the program object's header with all it
# pulls in, which nearly every test includes and which costs most of a test
# object's compile.
function(_tavix_test_shared)
  if(TARGET tavix_test_paths)
    return()
  endif()
  set(_paths ${CMAKE_BINARY_DIR}/generated/source_paths.cpp)
  configure_file(${CMAKE_SOURCE_DIR}/tests/support/source_paths.cpp.in ${_paths} @ONLY)
  add_library(tavix_test_paths STATIC ${_paths})
  target_include_directories(tavix_test_paths PUBLIC ${CMAKE_SOURCE_DIR}/tests)
  tavix_own_target(tavix_test_paths)

  set(_anchor ${CMAKE_BINARY_DIR}/generated/test_pch.cpp)
  file(CONFIGURE OUTPUT ${_anchor} CONTENT "// The precompiled header of the test programs is built with this file.\n")
  add_library(tavix_test_pch OBJECT ${_anchor})
  target_include_directories(tavix_test_pch PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(tavix_test_pch PRIVATE tavix_app GTest::gtest GTest::gmock nlohmann_json::nlohmann_json)
  # The toolkit's flags bring -pthread (_REENTRANT) to the test programs that
  # link it; every test program and the header are compiled with it, so the
  # one header fits them all.
  target_compile_options(tavix_test_pch PRIVATE -pthread)
  # Named as system-style includes: the generated header then holds no
  # absolute path, so the precompiled header and every test object stay the
  # same from one clone to another.
  target_precompile_headers(tavix_test_pch PRIVATE
    <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp> <app/program.h>)
  tavix_own_target(tavix_test_pch)
  _tavix_test_options(tavix_test_pch)
endfunction()

# TAVIX_TEST_OPT: an optimisation level for the test programs' own sources
# (the code under test keeps the build's): CI compiles them at -O0, since
# optimising test bodies costs compile time and finds nothing.
set(TAVIX_TEST_OPT "" CACHE STRING "Optimisation flag for test sources only, e.g. -O0")
function(_tavix_test_options target)
  if(TAVIX_TEST_OPT)
    target_compile_options(${target} PRIVATE ${TAVIX_TEST_OPT})
  endif()
endfunction()

# tavix_test(<area> DEPS libs...) builds tests/<area>/*.cpp into test_<area>.
# Its suites are listed when ctest runs, not at build time.
function(tavix_test area)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  _tavix_test_shared()
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(test_${area} ${_src})
  target_include_directories(test_${area} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(test_${area} PRIVATE ${A_DEPS} tavix_test_paths GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_options(test_${area} PRIVATE -pthread)
  # A test program holds most of the program, and as a position-independent
  # executable it has millions of relocations (the sanitizers' records of
  # every global among them) that each of its processes (one per test)
  # applies at start. Test programs need no address randomisation.
  target_link_options(test_${area} PRIVATE -no-pie)
  target_precompile_headers(test_${area} REUSE_FROM tavix_test_pch)
  tavix_own_target(test_${area})
  _tavix_test_options(test_${area})
  tavix_test_suites(test_${area} ${area})
endfunction()

# tavix_test_suites(<target> <area>): ctest runs each test suite of <target>
# in a process of its own (cmake/test_suites.cmake says why). The suites are
# listed when ctest runs, and again only after the program is rebuilt.
function(tavix_test_suites target area)
  set(_dir ${CMAKE_CURRENT_BINARY_DIR})
  set(_ctest ${_dir}/${target}_suites.cmake)
  set(_include ${_dir}/${target}_suites_include.cmake)
  file(GENERATE OUTPUT ${_include} CONTENT
"if(EXISTS [==[$<TARGET_FILE:${target}>]==])
  if(NOT EXISTS [==[${_ctest}]==] OR
     NOT [==[${_ctest}]==] IS_NEWER_THAN [==[$<TARGET_FILE:${target}>]==] OR
     NOT [==[${_ctest}]==] IS_NEWER_THAN [==[${CMAKE_SOURCE_DIR}/cmake/test_suites.cmake]==])
    set(TEST_EXECUTABLE [==[$<TARGET_FILE:${target}>]==])
    set(TEST_WORKING_DIR [==[${_dir}]==])
    set(TEST_AREA [==[${area}]==])
    set(CTEST_FILE [==[${_ctest}]==])
    include([==[${CMAKE_SOURCE_DIR}/cmake/test_suites.cmake]==])
  endif()
  include([==[${_ctest}]==])
else()
  add_test([==[${target}_NOT_BUILT]==] [==[${target}_NOT_BUILT]==])
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_include})
endfunction()

function(tavix_check_toolkit_confined)
  get_property(_libs GLOBAL PROPERTY TAVIX_CORE_LIBS)
  foreach(_l ${_libs})
    get_target_property(_links ${_l} INTERFACE_LINK_LIBRARIES)
    if(_links MATCHES "PkgConfig::GUI")
      message(FATAL_ERROR "${_l} links the GUI toolkit; only src/platform/gtk and main.cpp may")
    endif()
  endforeach()
endfunction()

# tavix_bench(<name> DEPS libs...) builds bench/<area>/<name>.cpp into bench_<name>.
function(tavix_bench name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  add_executable(bench_${name} ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
  target_include_directories(bench_${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(bench_${name} PRIVATE ${A_DEPS} benchmark::benchmark)
  target_compile_definitions(bench_${name} PRIVATE TAVIX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  tavix_own_target(bench_${name})
endfunction()

# tavix_fuzz(<name> SOURCES file DEPS libs...) builds a libFuzzer target when TAVIX_FUZZ is on.
function(tavix_fuzz name)
  cmake_parse_arguments(A "" "SOURCE" "DEPS" ${ARGN})
  if(NOT TAVIX_FUZZ)
    return()
  endif()
  add_executable(fuzz_${name} ${A_SOURCE})
  target_include_directories(fuzz_${name} PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(fuzz_${name} PRIVATE ${A_DEPS})
  tavix_own_target(fuzz_${name})
endfunction()
