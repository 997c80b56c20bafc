# What a GoogleTest program prints for a skipped test. A program run as one
# CTest entry for several tests (a suite filter) marks the entry skipped with
# it, as gtest_discover_tests does for its own, so no skip passes unseen.
set(VEXO_GTEST_SKIPPED "\\[  SKIPPED \\]")

# A library or test program compiles its files sixteen at a time: the common
# headers (JSON, fmt, GoogleTest, Asio) are read and their templates made once
# per sixteen files, which more than halves a cold build. Each file's own
# helpers (in its unnamed namespace) must therefore have names that no other
# file of the target uses in the same namespace. Within one compilation the files are not
# the main file, so GCC's warning about types of the unnamed namespace in other
# types is meaningless there.
function(vexo_unity target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
  target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
endfunction()

# A library is every .cpp file of its folder (and sub-folders); a program is its
# folder's files with main.cpp kept apart, so tests link everything but main.

function(vexo_library name dir)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*.cpp)
  # A library's own bin/ folder holds programs, which build on it; main.cpp
  # is the program's entry, kept out of its modules.
  set(sources)
  foreach(source IN LISTS found)
    file(RELATIVE_PATH relative ${dir} ${source})
    if(NOT relative MATCHES "^bin/" AND NOT relative MATCHES "(^|/)main\\.cpp$")
      list(APPEND sources ${source})
    endif()
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    vexo_unity(${name})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
  endif()
endfunction()

# The program's own modules become lib<name>_core, which its tests link.
function(vexo_program name dir)
  vexo_library(${name}_core ${dir})
  add_executable(${name} ${dir}/main.cpp)
  target_link_libraries(${name} PRIVATE ${name}_core)
endfunction()

function(vexo_link target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_link_libraries(${target} INTERFACE ${ARGN})
  else()
    target_link_libraries(${target} PUBLIC ${ARGN})
  endif()
endfunction()

# One test program per library; each test suite is named for its module, so
# `ctest -R journal` runs the journal's tests. A tools/ folder holds programs
# the tests drive, built on their own. Suites named after SLOW fsync
# thousands of times: each is one CTest entry with a long time-out whose
# temporary folders are in memory (/dev/shm) where there is such a folder,
# so that it waits on no disk flush and runs beside the others. (On the
# disk it had to run alone: the disk load of a parallel suite stretched a
# minute's work past ten.)
if(IS_DIRECTORY /dev/shm)
  set(VEXO_SLOW_TMPDIR /dev/shm)
endif()
function(vexo_tests name dir)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "SLOW")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "^${dir}/tools/")
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  vexo_unity(${name})
  target_link_libraries(${name} PRIVATE ${arg_UNPARSED_ARGUMENTS} GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE VEXO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  if(arg_SLOW)
    list(TRANSFORM arg_SLOW APPEND ".*" OUTPUT_VARIABLE slow_filters)
    list(JOIN slow_filters ":" slow_filter)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "-${slow_filter}" PROPERTIES TIMEOUT 300)
    foreach(suite IN LISTS arg_SLOW)
      add_test(NAME ${suite} COMMAND ${name} --gtest_filter=${suite}.*)
      set_tests_properties(${suite} PROPERTIES TIMEOUT 1800 SKIP_REGULAR_EXPRESSION "${VEXO_GTEST_SKIPPED}")
      if(VEXO_SLOW_TMPDIR)
        set_tests_properties(${suite} PROPERTIES ENVIRONMENT TMPDIR=${VEXO_SLOW_TMPDIR})
      else()
        set_tests_properties(${suite} PROPERTIES RUN_SERIAL TRUE)
      endif()
    endforeach()
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  endif()
endfunction()
