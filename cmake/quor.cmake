# Unity builds: the sources of a library or a test program compile QUOR_UNITY_BATCH at a time, each batch one
# translation unit that includes them, so that the headers they share are parsed and their inline code compiled once a
# batch instead of once a file. The batch files name the sources by their path below the include root: they read the
# same in every checkout, so that the compiler cache shares them. A source whose file-scope names cannot share a unit
# with others' (where renaming would be a contortion) gets the source property SKIP_UNITY_BUILD_INCLUSION anywhere in
# its folder's CMakeLists.txt and compiles on its own: the batches are made when the folder's CMakeLists.txt is done.
set(QUOR_UNITY_BATCH 8 CACHE STRING "Sources per unity translation unit (1: every source on its own)")
# The tests' units are larger: unoptimised, a test unit's time goes mostly to the headers and the inline and template
# code every unit compiles again, far less to its own bodies, so two batches in one cost a quarter less than apart.
set(QUOR_TEST_UNITY_BATCH 16 CACHE STRING "Test sources per unity translation unit (1: every source on its own)")

# Unity batches hide a file that leans on what another one included before it: moved into another batch, it stops
# building. So every header also compiles on its own, included twice (the second time tests its include guard), in a
# translation unit of its own that names it by its path below the include root; a source leans on no other source's
# includes once the headers are whole and each source includes what it names.
option(QUOR_CHECK_HEADERS "Compile every header on its own" ON)
option(QUOR_TESTS_FULL_DEBUG_INFO "Describe the test programs' variables in the test build's debug information" OFF)

#   quor_header_check(<name> <include root> HEADERS <headers...> LIBRARIES <targets...> [INCLUDES <folders...>])
function(quor_header_check name include_root)
  cmake_parse_arguments(ARG "" "" "HEADERS;LIBRARIES;INCLUDES" ${ARGN})
  if(NOT QUOR_CHECK_HEADERS OR NOT ARG_HEADERS)
    return()
  endif()
  set(checks)
  foreach(header IN LISTS ARG_HEADERS)
    file(RELATIVE_PATH relative ${include_root} ${header})
    string(MAKE_C_IDENTIFIER "${relative}" identifier)
    set(check ${CMAKE_CURRENT_BINARY_DIR}/header_check/${identifier}.cpp)
    # Written only when it changes, as the unity batches are.
    file(CONFIGURE OUTPUT ${check} CONTENT "#include \"${relative}\"\n#include \"${relative}\"\n" @ONLY)
    list(APPEND checks ${check})
  endforeach()
  add_library(${name}_header_check OBJECT ${checks})
  target_include_directories(${name}_header_check PRIVATE ${include_root} ${ARG_INCLUDES})
  target_link_libraries(${name}_header_check PRIVATE ${ARG_LIBRARIES})
  # Only the parse matters: no debug information to write, and the compiler stops after the parse (an empty object
  # stands in for the build's bookkeeping).
  target_compile_options(${name}_header_check PRIVATE -g0)
  set(launcher sh ${PROJECT_SOURCE_DIR}/cmake/syntax_only.sh)
  if(QUOR_CCACHE)
    list(APPEND launcher ${QUOR_CCACHE})
  endif()
  set_target_properties(${name}_header_check PROPERTIES CXX_COMPILER_LAUNCHER "${launcher}")
endfunction()

#   quor_unity_sources(<target> <include root> [BATCH <sources per unit>] <sources...>)
function(quor_unity_sources target include_root)
  cmake_parse_arguments(ARG "" "BATCH" "" ${ARGN})
  # QUOR_UNITY_BATCH 1 (every source on its own) holds for the tests too.
  if(NOT ARG_BATCH OR QUOR_UNITY_BATCH LESS 2)
    set(ARG_BATCH ${QUOR_UNITY_BATCH})
  endif()
  set_property(TARGET ${target} PROPERTY QUOR_UNITY_SOURCES ${ARG_UNPARSED_ARGUMENTS})
  set_property(TARGET ${target} PROPERTY QUOR_UNITY_ROOT ${include_root})
  set_property(TARGET ${target} PROPERTY QUOR_UNITY_BATCH ${ARG_BATCH})
  # The target's name is fixed now (a deferred call's arguments are otherwise read when it runs).
  cmake_language(EVAL CODE "cmake_language(DEFER CALL quor_unity_batches [[${target}]])")
endfunction()

# The deferred half of quor_unity_sources: adds the target's sources, batched.
function(quor_unity_batches target)
  get_property(sources TARGET ${target} PROPERTY QUOR_UNITY_SOURCES)
  get_property(include_root TARGET ${target} PROPERTY QUOR_UNITY_ROOT)
  get_property(batch_size TARGET ${target} PROPERTY QUOR_UNITY_BATCH)
  if(batch_size LESS 2)
    target_sources(${target} PRIVATE ${sources})
    return()
  endif()
  list(SORT sources)
  set(result)
  # The batches of a group (source property QUOR_UNITY_GROUP) take its members only: files that share file-local
  # names through a header of their own (the program tests) batch with each other and with no other file.
  set(groups default)
  set(batch_default)
  foreach(source IN LISTS sources)
    get_source_file_property(skip ${source} SKIP_UNITY_BUILD_INCLUSION)
    get_source_file_property(group ${source} QUOR_UNITY_GROUP)
    file(RELATIVE_PATH relative ${include_root} ${source})
    if(skip OR relative MATCHES "^\\.\\.")
      list(APPEND result ${source})
    elseif(group)
      if(NOT group IN_LIST groups)
        list(APPEND groups ${group})
        set(batch_${group})
      endif()
      list(APPEND batch_${group} ${source})
    else()
      list(APPEND batch_default ${source})
    endif()
  endforeach()
  set(index 0)
  foreach(group IN LISTS groups)
    set(batch ${batch_${group}})
    list(LENGTH batch count)
    set(start 0)
    while(start LESS count)
      math(EXPR stop "${start} + ${batch_size}")
      if(stop GREATER count)
        set(stop ${count})
      endif()
      math(EXPR size "${stop} - ${start}")
      list(SUBLIST batch ${start} ${size} members)
      if(size EQUAL 1)
        list(APPEND result ${members})
      else()
        set(content "// Generated by quor_unity_sources (cmake/quor.cmake).\n")
        foreach(member IN LISTS members)
          file(RELATIVE_PATH relative ${include_root} ${member})
          string(APPEND content "#include \"${relative}\"\n")
        endforeach()
        set(unity_file ${CMAKE_CURRENT_BINARY_DIR}/unity/${target}_${index}.cpp)
        # Written only when it changes, so that a new configuration does not rebuild what did not change.
        file(CONFIGURE OUTPUT ${unity_file} CONTENT "${content}" @ONLY)
        if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
          # GCC takes the included sources for headers and warns of their classes built on anonymous-namespace types
          # (the tests' fixtures), which only matters for a header included by several units.
          set_source_files_properties(${unity_file} PROPERTIES COMPILE_OPTIONS -Wno-subobject-linkage)
        endif()
        list(APPEND result ${unity_file})
        math(EXPR index "${index} + 1")
      endif()
      set(start ${stop})
    endwhile()
  endforeach()
  target_sources(${target} PRIVATE ${result})
endfunction()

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
    add_library(${name} STATIC)
    quor_unity_sources(${name} ${include_root} ${sources})
    target_include_directories(${name} PUBLIC ${include_root})
    target_link_libraries(${name} PUBLIC ${ARG_DEPENDS} ${ARG_LIBRARIES})
  else()
    # Headers only (test fixtures): nothing of its own to compile.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${include_root})
    target_link_libraries(${name} INTERFACE ${ARG_DEPENDS} ${ARG_LIBRARIES})
  endif()

  file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/sources/*.h)
  quor_header_check(${name} ${include_root} HEADERS ${headers} LIBRARIES ${name})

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
  add_library(${name}_code OBJECT)
  quor_unity_sources(${name}_code ${include_root} ${sources})
  target_include_directories(${name}_code PUBLIC ${include_root})
  target_link_libraries(${name}_code PUBLIC ${ARG_DEPENDS} ${ARG_LIBRARIES})
  add_executable(${name} ${entry_sources})
  target_link_libraries(${name} PRIVATE ${name}_code)
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/sources/*.h)
  quor_header_check(${name} ${include_root} HEADERS ${headers} LIBRARIES ${name}_code)
  # A program test starts the program several times, each start generating or loading a universe: on a machine
  # busy with other work that outlasts the default 600 s. Each of its waits has its own deadline against hangs.
  quor_add_tests(${name} ${CMAKE_CURRENT_SOURCE_DIR}/tests LIBRARIES ${name}_code ${ARG_TEST_LIBRARIES} TIMEOUT 2400)
  if(TARGET ${name}_tests)
    add_dependencies(${name}_tests ${name})
  endif()
endfunction()

# The tests of a module or program: every .cpp in the folder, built into "<name>_tests" with the shared test main
# and the test-support library (code/library/modules/runtime/testsupport), and registered with CTest.
function(quor_add_tests name folder)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LIBRARIES" ${ARGN})
  if(NOT QUOR_TESTS)
    return()
  endif()
  file(GLOB test_sources CONFIGURE_DEPENDS ${folder}/*.cpp)
  if(NOT test_sources)
    return()
  endif()
  # The module's include root, below which the unity batches name the tests.
  get_filename_component(include_root ${CMAKE_CURRENT_SOURCE_DIR} DIRECTORY)
  add_executable(${name}_tests)
  quor_unity_sources(${name}_tests ${include_root} BATCH ${QUOR_TEST_UNITY_BATCH} ${test_sources})
  target_include_directories(${name}_tests PRIVATE ${folder})
  target_link_libraries(${name}_tests PRIVATE ${ARG_LIBRARIES} testsupport quor_test_main)
  file(GLOB_RECURSE test_headers CONFIGURE_DEPENDS ${folder}/*.h)
  quor_header_check(${name}_tests ${include_root} HEADERS ${test_headers}
                    LIBRARIES ${ARG_LIBRARIES} testsupport quor_test_main INCLUDES ${folder})
  # The test build optimises the code under test (-O1) but not the tests themselves: their long bodies of checks
  # cost the optimiser far more than they gain from it, and the time they run is the code's. Their debug information
  # is the line tables and function names that call stacks and sanitizer reports need (unoptimised code has no
  # inlined frames to describe); describing every variable of those bodies cost a fifth of their compile time.
  # QUOR_TESTS_FULL_DEBUG_INFO keeps the variables, for stepping through tests in a debugger.
  if(CMAKE_BUILD_TYPE STREQUAL "Test")
    target_compile_options(${name}_tests PRIVATE -O0)
    if(NOT QUOR_TESTS_FULL_DEBUG_INFO)
      target_compile_options(${name}_tests PRIVATE -g1)
    endif()
  endif()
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
  # Listing the tests runs the binary: on a busy machine that takes longer than the default 5 s. ENVIRONMENT is
  # passed as written above (through another list its escapes would be undone once more).
  if(ARG_TIMEOUT)
    gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 300
                         PROPERTIES ENVIRONMENT "${environment}" TIMEOUT ${ARG_TIMEOUT})
  else()
    gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 300
                         PROPERTIES ENVIRONMENT "${environment}")
  endif()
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
    # The entry function on its own, so that a module's tests that call it link it rather than compile it again.
    add_library(fuzz_${name}_entry OBJECT ${source})
    target_include_directories(fuzz_${name}_entry PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(fuzz_${name}_entry PUBLIC ${ARGN})
    add_executable(fuzz_${name}_replay)
    # The libraries again: an object library's objects (a program's code) reach only the target that names it.
    target_link_libraries(fuzz_${name}_replay PRIVATE fuzz_${name}_entry ${ARGN} quor_fuzz_replay_main)
    add_test(NAME fuzz.${name} COMMAND fuzz_${name}_replay ${CMAKE_CURRENT_SOURCE_DIR}/seeds/${name}
                                                           ${CMAKE_CURRENT_SOURCE_DIR}/crashes/${name})
    set_tests_properties(fuzz.${name} PROPERTIES ENVIRONMENT
                         "ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1")
  endif()
endfunction()
