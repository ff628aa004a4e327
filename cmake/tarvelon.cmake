# Project-wide helpers: every library and test target is made through these so that
# warnings, include roots and test discovery are the same everywhere.

set(TARVELON_WARNINGS -Wall -Wextra -Wpedantic -Werror)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # g++ 12 at -O3 reports std::string appends as overlapping copies (a known false
  # positive); keep it visible without failing release builds.
  list(APPEND TARVELON_WARNINGS -Wno-error=restrict)
endif()

function(tarvelon_warnings target)
  get_target_property(kind ${target} TYPE)
  if(NOT kind STREQUAL "INTERFACE_LIBRARY")
    target_compile_options(${target} PRIVATE ${TARVELON_WARNINGS})
  endif()
endfunction()

# tarvelon_library(<name> GLOBS <patterns...> DEPS <targets...>)
# Sources are globbed relative to the calling folder. A library whose globs find no
# source yet is an interface library, so that areas can be declared before their code.
function(tarvelon_library name)
  cmake_parse_arguments(ARG "" "" "GLOBS;DEPS" ${ARGN})
  set(patterns)
  foreach(g IN LISTS ARG_GLOBS)
    list(APPEND patterns "${CMAKE_CURRENT_SOURCE_DIR}/${g}")
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${patterns})
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    tarvelon_warnings(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# tarvelon_tests(<name> DIR <folder> LIBS <targets...>)
# One test executable per folder of *_test.cpp files, discovered by CTest.
function(tarvelon_tests name)
  cmake_parse_arguments(ARG "" "DIR" "LIBS" ${ARGN})
  if(NOT TARVELON_TESTS)
    return()
  endif()
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR}/*_test.cpp")
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock_main)
  target_compile_definitions(${name} PRIVATE
    TARVELON_FIXTURES="${PROJECT_SOURCE_DIR}/${ARG_DIR}/fixtures")
  tarvelon_warnings(${name})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
endfunction()
