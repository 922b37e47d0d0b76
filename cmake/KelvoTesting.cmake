# Test helpers shared by every part of the tree.
#
# kelvo_add_tests(DIR <dir> LIBS <libs...> [PREFIX <p>] [LABELS <l...>] [ENV <VAR=value...>])
#   Builds one GoogleTest executable per <dir>/*_test.cpp, so a broken test
#   file never stops the others from building, and registers it with CTest.
#
# kelvo_add_fuzzer(NAME <n> SOURCE <file> LIBS <libs...> [SECONDS <s>] [ARGS <a...>])
#   Builds a libFuzzer target when KELVO_FUZZ is on (clang), registered with
#   CTest under the label "fuzz" and run for a bounded time (at most
#   KELVO_FUZZ_MAX_SECONDS each when that is set).
#
# Tests meant for a ThreadSanitizer build carry the label "tsan"; scripts/test
# builds them in a separate tree (build-tsan) and runs only that label there.

add_custom_target(kelvo_fuzzers)
add_custom_target(kelvo_tsan_tests)

function(kelvo_add_tests)
  cmake_parse_arguments(ARG "" "DIR;PREFIX" "LIBS;LABELS;ENV" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${ARG_DIR}/*_test.cpp)
  foreach(src ${srcs})
    get_filename_component(name ${src} NAME_WE)
    set(target ${ARG_PREFIX}${name})
    add_executable(${target} ${src})
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
    add_test(NAME ${target} COMMAND ${target} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    set(env "KELVO_SOURCE_DIR=${CMAKE_SOURCE_DIR}" "KELVO_TEST_DIR=${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR}" ${ARG_ENV})
    set_tests_properties(${target} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 600)
    if(ARG_LABELS)
      set_tests_properties(${target} PROPERTIES LABELS "${ARG_LABELS}")
      if("tsan" IN_LIST ARG_LABELS)
        add_dependencies(kelvo_tsan_tests ${target})
      endif()
    endif()
  endforeach()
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
endfunction()
