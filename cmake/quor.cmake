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

  if(QUOR_TESTS)
    file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
    if(test_sources)
      add_executable(${name}_tests ${test_sources})
      target_include_directories(${name}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
      target_link_libraries(${name}_tests PRIVATE ${name} ${ARG_TEST_LIBRARIES} GTest::gtest GTest::gtest_main)
      # Paths reach the tests through the environment, not the compiler, so that compiled objects stay the same
      # in every checkout and the compiler cache can share them.
      gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST)
      # gtest_discover_tests passes each element of a PROPERTIES list on as an argument of its own, so a
      # several-variable ENVIRONMENT would arrive cut up: an include file of our own, run after the discovery,
      # sets it on the discovered tests instead.
      set(environment_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_tests_environment.cmake)
      file(WRITE ${environment_file}
        "if(${name}_tests_TESTS)\n"
        "  set_tests_properties(\${${name}_tests_TESTS} PROPERTIES ENVIRONMENT \""
        "ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1;"
        "QUOR_TEST_DATA_DIR=${CMAKE_CURRENT_SOURCE_DIR}/tests/data;"
        "QUOR_SOURCE_DIR=${PROJECT_SOURCE_DIR};QUOR_BINARY_DIR=${PROJECT_BINARY_DIR}\")\n"
        "endif()\n")
      set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${environment_file})
    endif()
  endif()
endfunction()
