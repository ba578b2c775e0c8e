# Helpers shared by the module folders.

find_package(GTest QUIET)

# tavro_module_tests(<name> LIBS <libs...> [LABELS <labels...>] [SOURCES <files...>]):
# one GoogleTest executable made of every *_test.cpp in the calling folder (or
# of SOURCES alone), registered with CTest.
function(tavro_module_tests name)
  cmake_parse_arguments(ARG "" "" "LIBS;LABELS;SOURCES" ${ARGN})
  if(TAVRO_FUZZ)
    return()
  endif()
  if(ARG_SOURCES)
    set(sources ${ARG_SOURCES})
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  endif()
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    TAVRO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TAVRO_BINARY_DIR="${PROJECT_BINARY_DIR}"
    TAVRO_TEST_PKI_DIR="${TAVRO_TEST_PKI_DIR}")
  set(labels unit)
  if(ARG_LABELS)
    set(labels ${ARG_LABELS})
  endif()
  include(GoogleTest)
  gtest_discover_tests(${name} PROPERTIES LABELS "${labels}" DISCOVERY_TIMEOUT 60)
endfunction()

# tavro_fuzzer(<name> SOURCES <files> LIBS <libs>): a libFuzzer target, built in
# the clang fuzz build only; the test command runs each briefly.
function(tavro_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT TAVRO_FUZZ)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  set_property(GLOBAL APPEND PROPERTY TAVRO_FUZZERS ${name})
endfunction()

# In the fuzz build every library is compiled with coverage for libFuzzer.
if(TAVRO_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# tavro_embed(<target> FUNCTION <ns::name> FILE <path> [BROTLI]): compiles the
# file's bytes into <target> as `std::string_view ns::name()`. With BROTLI the
# bytes are Brotli-compressed at build time.
function(tavro_embed target)
  cmake_parse_arguments(ARG "BROTLI" "FUNCTION;FILE" "" ${ARGN})
  get_filename_component(abs "${ARG_FILE}" ABSOLUTE)
  string(MAKE_C_IDENTIFIER "${ARG_FUNCTION}" ident)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/embedded/${ident}.cpp")
  set(input "${abs}")
  set(depends "${abs}")
  if(ARG_BROTLI)
    set(input "${CMAKE_CURRENT_BINARY_DIR}/embedded/${ident}.br")
    add_custom_command(OUTPUT "${input}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/embedded"
      COMMAND brotli --force --best --output=${input} ${abs}
      DEPENDS "${abs}" VERBATIM)
    set(depends "${input}")
  endif()
  add_custom_command(OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${out} -DFUNCTION=${ARG_FUNCTION}
            -P ${PROJECT_SOURCE_DIR}/cmake/EmbedFile.cmake
    DEPENDS "${depends}" ${PROJECT_SOURCE_DIR}/cmake/EmbedFile.cmake VERBATIM)
  target_sources(${target} PRIVATE "${out}")
endfunction()
