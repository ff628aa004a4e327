# Project-wide helpers: every library and test target is made through these so that
# warnings, include roots and test discovery are the same everywhere.

# Warnings fail the build only where the compiler is ours (./run and CI turn it on): a
# packager's newer compiler may warn where g++ 12 does not.
option(TARVELON_WERROR "Treat compiler warnings as errors" OFF)
set(TARVELON_WARNINGS -Wall -Wextra -Wpedantic)
if(TARVELON_WERROR)
  list(APPEND TARVELON_WARNINGS -Werror)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # g++ 12 at -O3 reports std::string appends as overlapping copies (a known false
  # positive); keep it visible without failing release builds.
  list(APPEND TARVELON_WARNINGS -Wno-error=restrict)
endif()

if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # clang alone asks for the inner braces of a std::array element ({{0, 1}, {2, 3}}).
  list(APPEND TARVELON_WARNINGS -Wno-missing-braces)
endif()

# What users run is compiled as the benchmarks measure it: in the default build
# (RelWithDebInfo, -O2 with line tables) the libraries, the module and the commands
# take -O3 and keep their line tables for backtraces; the test programs stay at -O2.
# The instrumented builds keep their own flags.
set(TARVELON_PRODUCT_OPTIONS)
if(NOT (TARVELON_SANITIZE OR TARVELON_TSAN OR TARVELON_FUZZ))
  set(TARVELON_PRODUCT_OPTIONS $<$<CONFIG:RelWithDebInfo>:-O3>)
endif()

function(tarvelon_optimize target)
  target_compile_options(${target} PRIVATE ${TARVELON_PRODUCT_OPTIONS})
endfunction()

# g++ 12 at -O3 reports overflows, over-reads, bounds and unset optionals in the tests
# (known false positives of its inliner, mostly in the byte writers): a Release build keeps
# them as warnings in the test programs.
set(TARVELON_TEST_OPTIONS)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  foreach(w stringop-overflow stringop-overread array-bounds maybe-uninitialized)
    list(APPEND TARVELON_TEST_OPTIONS $<$<CONFIG:Release>:-Wno-error=${w}>)
  endforeach()
endif()

function(tarvelon_test_options target)
  target_compile_options(${target} PRIVATE ${TARVELON_TEST_OPTIONS})
endfunction()

function(tarvelon_warnings target)
  get_target_property(kind ${target} TYPE)
  if(NOT kind STREQUAL "INTERFACE_LIBRARY")
    target_compile_options(${target} PRIVATE ${TARVELON_WARNINGS})
  endif()
endfunction()

# tarvelon_library(<name> DIR <folder> [RECURSE] DEPS <targets...>)
# A library is the .cpp files of one folder (relative to the calling folder), so a
# file's folder alone decides its library; RECURSE takes the subfolders too, for a
# library made of one folder per format. A folder with no source yet makes an interface
# library, so that areas can be declared before their code.
function(tarvelon_library name)
  cmake_parse_arguments(ARG "RECURSE" "DIR" "DEPS" ${ARGN})
  set(dir "${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR}")
  if(NOT IS_DIRECTORY "${dir}")
    message(FATAL_ERROR "tarvelon_library(${name}): no folder ${dir}")
  endif()
  if(ARG_RECURSE)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${dir}/*.cpp")
  else()
    file(GLOB sources CONFIGURE_DEPENDS "${dir}/*.cpp")
  endif()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    tarvelon_warnings(${name})
    tarvelon_optimize(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# tarvelon_tests(<name> DIR <folder> [BASELINE | BASELINE_FILTER <gtest filter>]
#                [DISCOVER_FILTER <gtest filter>] [RESOURCE_LOCK <name>] LIBS <targets...>)
# One test executable per folder of *_test.cpp files, discovered by CTest. A folder's
# fixtures/ subfolder, when it has one, is TARVELON_FIXTURES. BASELINE runs the suite a
# second time ("baseline." names) with the processor's optional features hidden, so the
# paths older processors take are tested on this one too; BASELINE_FILTER does so for the
# cases it matches only. RESOURCE_LOCK keeps the cases apart from every other test
# holding the same lock; such cases run one at a time, so they get a high cost and CTest
# starts them first instead of leaving their chain for the end of the run.
# DISCOVER_FILTER limits the cases CTest discovers (those a test of its own runs).
set(TARVELON_LOCKED_TEST_COST 1000)
function(tarvelon_tests name)
  cmake_parse_arguments(ARG "BASELINE" "DIR;RESOURCE_LOCK;BASELINE_FILTER;DISCOVER_FILTER" "LIBS" ${ARGN})
  if(NOT TARVELON_TESTS)
    return()
  endif()
  # The ThreadSanitizer build runs the engine's suites only (core_*_tests).
  if(TARVELON_TSAN AND NOT name MATCHES "^core_.*_tests$")
    return()
  endif()
  set(dir "${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR}")
  file(GLOB sources CONFIGURE_DEPENDS "${dir}/*_test.cpp")
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock_main)
  if(IS_DIRECTORY "${dir}/fixtures")
    target_compile_definitions(${name} PRIVATE TARVELON_FIXTURES="${dir}/fixtures")
  endif()
  if(TARVELON_TSAN)
    target_link_libraries(${name} PRIVATE tarvelon_tsan_one_tbb_worker)
  endif()
  tarvelon_warnings(${name})
  tarvelon_test_options(${name})
  set(lock)
  set(props)
  if(ARG_RESOURCE_LOCK)
    set(lock RESOURCE_LOCK ${ARG_RESOURCE_LOCK} COST ${TARVELON_LOCKED_TEST_COST})
    set(props PROPERTIES ${lock})
  endif()
  set(discover_filter)
  if(ARG_DISCOVER_FILTER)
    set(discover_filter TEST_FILTER "${ARG_DISCOVER_FILTER}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES ${discover_filter} ${props})
  if(ARG_BASELINE OR ARG_BASELINE_FILTER)
    set(filter)
    if(ARG_BASELINE_FILTER)
      set(filter TEST_FILTER "${ARG_BASELINE_FILTER}")
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES TEST_PREFIX "baseline."
      TEST_LIST ${name}_BASELINE_TESTS ${filter}
      PROPERTIES ENVIRONMENT "TARVELON_CPU_BASELINE=1" ${lock})
  endif()
endfunction()
