# One static library per module folder, its tests beside it.
#
#   quor_module(<name> [DEPENDS <targets...>] [LIBRARIES <system libs...>])
#
# Call it from the module folder's CMakeLists.txt. Sources are every .cpp under sources/global and
# sources/posix; the include root is the module folder's sources/ directory's parent tree root
# (code/library/modules/runtime, code/local/modules/runtime, ...), so headers are included as
# "<module>/sources/global/<file>.h". Tests are every .cpp under tests/, built into one program
# "<name>_tests" registered with CTest.
function(quor_module name)
  cmake_parse_arguments(ARG "" "" "DEPENDS;LIBRARIES;TEST_LIBRARIES" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/sources/global/*.cpp
       ${CMAKE_CURRENT_SOURCE_DIR}/sources/posix/*.cpp)
  get_filename_component(include_root ${CMAKE_CURRENT_SOURCE_DIR} DIRECTORY)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${include_root})
    target_link_libraries(${name} PUBLIC ${ARG_DEPENDS} ${ARG_LIBRARIES})
  else()
    # Headers only (test fixtures): nothing of its own to compile.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${include_root})
    target_link_libraries(${name} INTERFACE ${ARG_DEPENDS} ${ARG_LIBRARIES})
  endif()

  quor_add_tests(${name} ${CMAKE_CURRENT_SOURCE_DIR}/tests LIBRARIES ${name} ${ARG_TEST_LIBRARIES})
endfunction()

# A program: every .cpp under sources/global and sources/posix of the folder, built as the executable <name> in the
# folder's build directory. Everything but main.cpp is also an object library "<name>_code", which the executable
# and the tests share, so that the tests can call the program's code directly. Its tests (every .cpp under tests/,
# the program "<name>_tests") may also run the built program as a child process and find it below QUOR_BINARY_DIR.
#
#   quor_program(<name> [DEPENDS <targets...>] [LIBRARIES <system libs...>] [TEST_LIBRARIES <libs...>])
function(quor_program name)
  cmake_parse_arguments(ARG "" "" "DEPENDS;LIBRARIES;TEST_LIBRARIES" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/sources/global/*.cpp
       ${CMAKE_CURRENT_SOURCE_DIR}/sources/posix/*.cpp)
  set(entry_sources ${sources})
  list(FILTER entry_sources INCLUDE REGEX "/main\\.cpp$")
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  get_filename_component(include_root ${CMAKE_CURRENT_SOURCE_DIR} DIRECTORY)
  add_library(${name}_code OBJECT ${sources})
  target_include_directories(${name}_code PUBLIC ${include_root})
  target_link_libraries(${name}_code PUBLIC ${ARG_DEPENDS} ${ARG_LIBRARIES})
  add_executable(${name} ${entry_sources})
  target_link_libraries(${name} PRIVATE ${name}_code)
  quor_add_tests(${name} ${CMAKE_CURRENT_SOURCE_DIR}/tests LIBRARIES ${name}_code ${ARG_TEST_LIBRARIES})
  if(TARGET ${name}_tests)
    add_dependencies(${name}_tests ${name})
  endif()
endfunction()

# The tests of a module or program: every .cpp in the folder, built into "<name>_tests" with the shared test main
# and the test-support library (code/library/modules/runtime/testsupport), and registered with CTest.
function(quor_add_tests name folder)
  cmake_parse_arguments(ARG "" "" "LIBRARIES" ${ARGN})
  if(NOT QUOR_TESTS)
    return()
  endif()
  file(GLOB test_sources CONFIGURE_DEPENDS ${folder}/*.cpp)
  if(NOT test_sources)
    return()
  endif()
  add_executable(${name}_tests ${test_sources})
  target_include_directories(${name}_tests PRIVATE ${folder})
  target_link_libraries(${name}_tests PRIVATE ${ARG_LIBRARIES} testsupport quor_test_main)
  # GCC 12's optimiser reports copies inside std::string and std::vector of the tests' helpers that it cannot prove
  # safe (false positives in the standard library's own code); in optimised builds they stay warnings.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13 AND
     NOT CMAKE_BUILD_TYPE STREQUAL "Test")
    target_compile_options(${name}_tests PRIVATE -Wno-error=restrict -Wno-error=array-bounds)
  endif()
  # Paths reach the tests through the environment, not the compiler, so that compiled objects stay the same
  # in every checkout and the compiler cache can share them.
  set(environment "ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1;QUOR_TEST_DATA_DIR=${folder}/data;QUOR_SOURCE_DIR=${PROJECT_SOURCE_DIR};QUOR_BINARY_DIR=${PROJECT_BINARY_DIR}")
  # gtest_discover_tests splits its PROPERTIES list four times before it writes set_tests_properties; without
  # these escapes ENVIRONMENT would keep only the first variable.
  string(REPLACE ";" [[\\\\\\\;]] environment "${environment}")
  gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST PROPERTIES ENVIRONMENT "${environment}")
endfunction()

# A libFuzzer target of a parser of outside bytes: fuzz/<name>.cpp defines
# extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t); its seeds lie in fuzz/seeds/<name>/ and every input
# that ever crashed it in fuzz/crashes/<name>/.
#
#   quor_fuzz_target(<name> <libraries...>)
#
# With QUOR_FUZZ (clang, scripts/fuzz) it is the libFuzzer program fuzz_<name>. In the test build it is
# fuzz_<name>_replay, the same entry function linked with a plain main, registered with CTest as "fuzz.<name>": it
# runs every seed and every crash input once, so that an input found once stays found without clang.
function(quor_fuzz_target name)
  set(source ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
  if(QUOR_FUZZ)
    add_executable(fuzz_${name} ${source})
    target_include_directories(fuzz_${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(fuzz_${name} PRIVATE ${ARGN})
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  elseif(QUOR_TESTS)
    add_executable(fuzz_${name}_replay ${source})
    target_include_directories(fuzz_${name}_replay PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(fuzz_${name}_replay PRIVATE ${ARGN} quor_fuzz_replay_main)
    add_test(NAME fuzz.${name} COMMAND fuzz_${name}_replay ${CMAKE_CURRENT_SOURCE_DIR}/seeds/${name}
                                                           ${CMAKE_CURRENT_SOURCE_DIR}/crashes/${name})
    set_tests_properties(fuzz.${name} PROPERTIES ENVIRONMENT
                         "ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1")
  endif()
endfunction()
