# The recipe shared by the two interface libraries (libKelvoDLL.so,
# libKelvoXML.so).
#
# kelvo_add_interface_library(NAME <shared> CORE <core> MAP <version script>
#                             [EXCLUDE <names...>] [ARCHIVES <static libs...>])
#   <core>    a static library of every src/*.cpp of the calling folder except
#             Exports.cpp and the EXCLUDE names (given without ".cpp"); it
#             links ARCHIVES and shows the folder and src/ to its users.
#             Tests link it.
#   <shared>  src/Exports.cpp over the whole of <core> and ARCHIVES; only the
#             symbols the version script lists are visible, and every symbol
#             must resolve at link time (except under a sanitizer, whose
#             runtime the executable provides).
# With KELVO_FUZZ under clang, <core> gets coverage instrumentation too, so a
# fuzzer follows the library's branches, not only its own.
include_guard(GLOBAL)

function(kelvo_add_interface_library)
  cmake_parse_arguments(ARG "" "NAME;CORE;MAP" "EXCLUDE;ARCHIVES" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})

  file(GLOB sources CONFIGURE_DEPENDS ${dir}/src/*.cpp)
  list(APPEND ARG_EXCLUDE Exports)
  list(JOIN ARG_EXCLUDE "|" excluded)
  list(FILTER sources EXCLUDE REGEX "/(${excluded})\\.cpp$")
  if(NOT sources)
    set(sources ${dir}/src/Exports.cpp)  # nothing else yet
  endif()
  add_library(${ARG_CORE} STATIC ${sources})
  target_include_directories(${ARG_CORE} PUBLIC ${dir} ${dir}/src)
  target_link_libraries(${ARG_CORE} PUBLIC ${ARG_ARCHIVES})

  add_library(${ARG_NAME} SHARED ${dir}/src/Exports.cpp)
  target_link_libraries(${ARG_NAME} PRIVATE -Wl,--whole-archive ${ARG_CORE} ${ARG_ARCHIVES} -Wl,--no-whole-archive)
  target_include_directories(${ARG_NAME} PUBLIC ${dir})
  target_link_options(${ARG_NAME} PRIVATE -Wl,--version-script=${ARG_MAP})
  if(NOT KELVO_SANITIZE)
    target_link_options(${ARG_NAME} PRIVATE -Wl,--no-undefined)
  endif()
  set_target_properties(${ARG_NAME} PROPERTIES LINK_DEPENDS ${ARG_MAP})

  if(KELVO_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${ARG_CORE} PRIVATE -fsanitize=fuzzer-no-link)
    target_link_options(${ARG_NAME} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()
