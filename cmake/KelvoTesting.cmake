# Test helpers shared by every part of the tree.
#
# kelvo_add_tests(DIR <dir> LIBS <libs...> [PREFIX <p>] [LABELS <l...>] [ENV <VAR=value...>])
#   Builds one GoogleTest executable for all of <dir>/*_test.cpp (linking is
#   most of a clean build, so a folder links once; like every target's, its
#   files compile in batches, see KELVO_UNITY_BUILD) and registers one CTest
#   test per file, named <p><file>, which runs the executable filtered to the
#   tests that file defines: each file's tests still run, fail and time out
#   alone. Test heads are read from lines starting "TEST(suite, name",
#   "TEST_F(" or "TEST_P("; a file without one is a configure error, and so is
#   a fixture's suite used in two files of one folder. Test files keep their
#   helpers in an unnamed namespace, since the folder's files share one program,
#   under names of their own, since a batch shares one unnamed namespace (and
#   one scope for using-declarations: name a helper's namespace at the call).
#   Before the call, the global property KELVO_TEST_EXCLUDE_<test> may name
#   gtest patterns (':'-separated) that the test <test> leaves out.
#
# kelvo_test_executable(<var> <test>)
#   Sets <var> to the executable target that runs the CTest test <test>, or
#   to "" when there is none.
#
# kelvo_add_fuzzer(NAME <n> SOURCE <file> LIBS <libs...> [SECONDS <s>] [ARGS <a...>])
#   Builds a libFuzzer target when KELVO_FUZZ is on (clang), registered with
#   CTest under the label "fuzz" and run for a bounded time (at most
#   KELVO_FUZZ_MAX_SECONDS each when that is set).
#
# Tests meant for a ThreadSanitizer build carry the label "tsan"; scripts/test
# builds them in a separate tree (build-tsan) and runs only that label there.
#
# Targets: kelvo_tests builds every test program of kelvo_add_tests (with what
# its tests start, such as the server program), kelvo_tsan_tests those of the
# label "tsan", kelvo_fuzzers the fuzz targets.

# Where the tests keep their temporary files and databases: TMPDIR in every
# test's environment (KELVO_TEST_ENV; each add_test of the tree appends it).
# The engine's tests sync nearly every write, and on a disk each sync waits
# for it: on a memory file system the engine's tests took a third of their
# time. "auto" takes /dev/shm when it has 4 GB free at configure time, else
# leaves the tests the TMPDIR they are run with; empty always leaves it; any
# other value names the folder. KELVO_TEST_TMPDIR in the environment of the
# first configure gives the default.
if(DEFINED ENV{KELVO_TEST_TMPDIR})
  set(kelvo_test_tmpdir_default "$ENV{KELVO_TEST_TMPDIR}")
else()
  set(kelvo_test_tmpdir_default auto)
endif()
set(KELVO_TEST_TMPDIR "${kelvo_test_tmpdir_default}" CACHE STRING
    "The tests' temporary folder (TMPDIR): auto (/dev/shm when it has room), empty (the TMPDIR ctest runs with) or a folder")
set(KELVO_TEST_ENV "")
if(KELVO_TEST_TMPDIR STREQUAL "auto")
  if(IS_DIRECTORY /dev/shm)
    execute_process(COMMAND df -Pk /dev/shm OUTPUT_VARIABLE shm_df RESULT_VARIABLE shm_df_failed ERROR_QUIET)
    # The second line's fourth field: the kB available.
    if(NOT shm_df_failed AND shm_df MATCHES "\n[^ ]+ +[0-9]+ +[0-9]+ +([0-9]+)")
      if(CMAKE_MATCH_1 GREATER_EQUAL 4194304)
        set(KELVO_TEST_ENV "TMPDIR=/dev/shm")
      endif()
    endif()
  endif()
elseif(KELVO_TEST_TMPDIR)
  set(KELVO_TEST_ENV "TMPDIR=${KELVO_TEST_TMPDIR}")
endif()
if(KELVO_TEST_ENV)
  message(STATUS "Tests keep their temporary files in: ${KELVO_TEST_ENV}")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/KelvoTestCosts.cmake)

add_custom_target(kelvo_fuzzers)
add_custom_target(kelvo_tests)
add_custom_target(kelvo_tsan_tests)

function(kelvo_add_tests)
  cmake_parse_arguments(ARG "" "DIR;PREFIX" "LIBS;LABELS;ENV" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${ARG_DIR}/*_test.cpp)
  if(NOT srcs)
    return()
  endif()
  string(MAKE_C_IDENTIFIER "${ARG_PREFIX}${ARG_DIR}" target)
  add_executable(${target} ${srcs})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # The tests' own code is compiled without optimisation (the code under test
  # keeps its build's): it runs once, and optimising GoogleTest's and Qt
  # Test's expanded checks costs more than it saves.
  target_compile_options(${target} PRIVATE -O0)
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  add_dependencies(kelvo_tests ${target})
  get_property(costs_deferred DIRECTORY PROPERTY KELVO_TEST_COSTS_DEFERRED)
  if(NOT costs_deferred)
    set_property(DIRECTORY PROPERTY KELVO_TEST_COSTS_DEFERRED ON)
    cmake_language(DEFER CALL kelvo_set_test_costs)
  endif()
  if("tsan" IN_LIST ARG_LABELS)
    add_dependencies(kelvo_tsan_tests ${target})
  endif()
  set(env "KELVO_SOURCE_DIR=${CMAKE_SOURCE_DIR}" "KELVO_TEST_DIR=${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR}" ${ARG_ENV}
      ${KELVO_TEST_ENV})
  # Each file's tests: "<suite>.<test>" heads, and its suites with the macro
  # that made them. A suite of plain TESTs may span files (each file then
  # runs its own tests by name); a fixture's suite may not.
  foreach(src ${srcs})
    file(STRINGS ${src} heads REGEX "^(TEST|TEST_F|TEST_P)\\([ ]*[A-Za-z_0-9]+[ ]*,[ ]*[A-Za-z_0-9]+")
    set(tests_${src} "")
    foreach(head ${heads})
      string(REGEX REPLACE "^([A-Z_]+)\\([ ]*([A-Za-z_0-9]+)[ ]*,[ ]*([A-Za-z_0-9]+).*" "\\1;\\2;\\3" parts "${head}")
      list(GET parts 0 macro)
      list(GET parts 1 suite)
      list(GET parts 2 name)
      list(APPEND tests_${src} "${suite}.${name}")
      get_property(files GLOBAL PROPERTY KELVO_SUITE_FILES_${target}_${suite})
      if(NOT src IN_LIST files)
        set_property(GLOBAL APPEND PROPERTY KELVO_SUITE_FILES_${target}_${suite} ${src})
      endif()
      if(NOT macro STREQUAL "TEST")
        set_property(GLOBAL PROPERTY KELVO_SUITE_FIXTURE_${target}_${suite} ON)
      endif()
    endforeach()
    if(NOT heads)
      message(SEND_ERROR "${src}: no TEST(suite, name), TEST_F or TEST_P found at the start of a line")
    endif()
  endforeach()
  foreach(src ${srcs})
    get_filename_component(name ${src} NAME_WE)
    set(test ${ARG_PREFIX}${name})
    set(patterns "")
    foreach(head ${tests_${src}})
      string(REGEX REPLACE "\\..*" "" suite "${head}")
      get_property(files GLOBAL PROPERTY KELVO_SUITE_FILES_${target}_${suite})
      get_property(fixture GLOBAL PROPERTY KELVO_SUITE_FIXTURE_${target}_${suite})
      list(LENGTH files shared)
      if(shared EQUAL 1)
        # Value-parameterised suites run as <instantiation>/<suite>.<test>/<n>.
        list(APPEND patterns "${suite}.*" "*/${suite}.*")
      elseif(fixture)
        list(JOIN files ", " where)
        message(SEND_ERROR "the fixture suite ${suite} is defined in more than one file (${where}); "
                           "the files of ${ARG_DIR} share one program, so give each its own name")
      else()
        list(APPEND patterns "${head}")
      endif()
    endforeach()
    list(REMOVE_DUPLICATES patterns)
    list(JOIN patterns ":" filter)
    get_property(exclude GLOBAL PROPERTY KELVO_TEST_EXCLUDE_${test})
    if(exclude)
      string(APPEND filter "-${exclude}")
    endif()
    add_test(NAME ${test} COMMAND ${target} --gtest_filter=${filter} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    set_tests_properties(${test} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 600)
    if(ARG_LABELS)
      set_tests_properties(${test} PROPERTIES LABELS "${ARG_LABELS}")
    endif()
    set_property(GLOBAL PROPERTY KELVO_TEST_EXECUTABLE_${test} ${target})
  endforeach()
endfunction()

function(kelvo_test_executable var test)
  get_property(target GLOBAL PROPERTY KELVO_TEST_EXECUTABLE_${test})
  set(${var} "${target}" PARENT_SCOPE)
endfunction()

function(kelvo_add_fuzzer)
  cmake_parse_arguments(ARG "" "NAME;SOURCE;SECONDS" "LIBS;ARGS" ${ARGN})
  if(NOT KELVO_FUZZ OR NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    return()
  endif()
  if(NOT ARG_SECONDS)
    set(ARG_SECONDS 30)
  endif()
  # A small machine runs the targets a few at a time: KELVO_FUZZ_MAX_SECONDS caps
  # each one so the whole fuzz step stays short there.
  if(KELVO_FUZZ_MAX_SECONDS AND ARG_SECONDS GREATER KELVO_FUZZ_MAX_SECONDS)
    set(ARG_SECONDS ${KELVO_FUZZ_MAX_SECONDS})
  endif()
  add_executable(${ARG_NAME} ${ARG_SOURCE})
  set_target_properties(${ARG_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  target_compile_options(${ARG_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_options(${ARG_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS})
  add_dependencies(kelvo_fuzzers ${ARG_NAME})
  add_test(NAME ${ARG_NAME} COMMAND ${ARG_NAME} -max_total_time=${ARG_SECONDS} -rss_limit_mb=2048 ${ARG_ARGS}
           WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  set_tests_properties(${ARG_NAME} PROPERTIES LABELS fuzz TIMEOUT 900)
  if(KELVO_TEST_ENV)
    set_tests_properties(${ARG_NAME} PROPERTIES ENVIRONMENT "${KELVO_TEST_ENV}")
  endif()
endfunction()
