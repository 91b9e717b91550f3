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
  add_library(${name} STATIC ${sources})
  get_filename_component(include_root ${CMAKE_CURRENT_SOURCE_DIR} DIRECTORY)
  target_include_directories(${name} PUBLIC ${include_root})
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS} ${ARG_LIBRARIES})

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
# and registered with CTest.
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
  target_link_libraries(${name}_tests PRIVATE ${ARG_LIBRARIES} quor_test_main)
  # Paths reach the tests through the environment, not the compiler, so that compiled objects stay the same
  # in every checkout and the compiler cache can share them.
  set(environment "ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1;QUOR_TEST_DATA_DIR=${folder}/data;QUOR_SOURCE_DIR=${PROJECT_SOURCE_DIR};QUOR_BINARY_DIR=${PROJECT_BINARY_DIR}")
  # gtest_discover_tests splits its PROPERTIES list four times before it writes set_tests_properties; without
  # these escapes ENVIRONMENT would keep only the first variable.
  string(REPLACE ";" [[\\\\\\\;]] environment "${environment}")
  gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST PROPERTIES ENVIRONMENT "${environment}")
endfunction()
