# Shared build rules: warnings, sanitizers and the helpers that every folder uses.

set(FT_WARNINGS -Wall -Wextra -Wshadow -Wformat=2 -Wno-unused-parameter)
if(FT_WERROR)
  list(APPEND FT_WARNINGS -Werror)
endif()
add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:${FT_WARNINGS}>")

if(FT_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined)
endif()

# ft_fuzz_coverage(TARGET...): with FT_FUZZ, the targets' code carries libFuzzer's coverage
# (but not its main), so that a fuzz target's coverage counts the library code it drives and
# not only its own harness. Programs and tests that link that code work as before: the
# sanitizer runtime answers the coverage calls when no fuzzer is linked. The test fixtures stay
# out: the simulated printer serves on a thread of its own, and its edges would make an input's
# coverage depend on timing.
function(ft_fuzz_coverage)
  if(FT_FUZZ)
    foreach(t IN LISTS ARGN)
      target_compile_options(${t} PRIVATE -fsanitize=fuzzer-no-link)
    endforeach()
  endif()
endfunction()

# ft_module(NAME [PARTS folder...] [DEPS mod...] [LIBS lib...] [TEST_LIBS lib...])
# Builds the folder's *.cc (not its tests) into the object library hl_<NAME>, and its
# tests/*_test.cc into the test program <NAME>_tests, registered with CTest.
# PARTS names subfolders whose *.cc belong to the same object library (code that shares one
# state and cannot be linked apart); each part's tests/*_test.cc build into the test program
# <NAME>_<part>_tests.
# DEPS lists every module whose objects the module needs, the indirect ones too: objects of
# an object library reach only the targets that name it.
function(ft_module name)
  cmake_parse_arguments(M "" "" "PARTS;DEPS;LIBS;TEST_LIBS" ${ARGN})
  set(globs ${CMAKE_CURRENT_SOURCE_DIR}/*.cc ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(p IN LISTS M_PARTS)
    list(APPEND globs ${CMAKE_CURRENT_SOURCE_DIR}/${p}/*.cc)
  endforeach()
  file(GLOB srcs CONFIGURE_DEPENDS ${globs})
  if(srcs)
    add_library(hl_${name} OBJECT ${srcs})
    ft_fuzz_coverage(hl_${name})
  else()
    add_library(hl_${name} INTERFACE)
  endif()
  target_include_directories(hl_${name} INTERFACE ${PROJECT_SOURCE_DIR})
  if(srcs)
    target_include_directories(hl_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  endif()
  foreach(d IN LISTS M_DEPS)
    if(srcs)
      target_link_libraries(hl_${name} PUBLIC hl_${d})
    else()
      target_link_libraries(hl_${name} INTERFACE hl_${d})
    endif()
  endforeach()
  if(M_LIBS)
    if(srcs)
      target_link_libraries(hl_${name} PUBLIC ${M_LIBS})
    else()
      target_link_libraries(hl_${name} INTERFACE ${M_LIBS})
    endif()
  endif()

  # A fixture that has not been written yet is left out rather than linked as -l<name>.
  set(test_libs)
  foreach(l IN LISTS M_TEST_LIBS)
    if(TARGET ${l})
      list(APPEND test_libs ${l})
    endif()
  endforeach()
  set(programs ${name}_tests)
  set(folders ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(p IN LISTS M_PARTS)
    list(APPEND programs ${name}_${p}_tests)
    list(APPEND folders ${CMAKE_CURRENT_SOURCE_DIR}/${p})
  endforeach()
  foreach(program folder IN ZIP_LISTS programs folders)
    file(GLOB tests CONFIGURE_DEPENDS ${folder}/tests/*_test.cc)
    if(tests)
      add_executable(${program} ${tests})
      target_link_libraries(${program} PRIVATE hl_${name} ${test_libs} GTest::gmock
                            GTest::gtest_main)
      foreach(d IN LISTS M_DEPS)
        target_link_libraries(${program} PRIVATE hl_${d})
      endforeach()
      ft_gtest(${program})
    endif()
  endforeach()
endfunction()

# ft_gtest(TARGET): registers each case of a GoogleTest program with CTest. The cases run from a
# scratch folder of their own, since several of them write files in the working directory.
function(ft_gtest target)
  set(wd ${CMAKE_CURRENT_BINARY_DIR}/scratch)
  file(MAKE_DIRECTORY ${wd})
  gtest_discover_tests(${target} WORKING_DIRECTORY ${wd} DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 120)
endfunction()

# ft_library_tests(LIBRARY): the test program LIBRARY_tests from the folder's tests/*_test.cc,
# linked with the library, registered with CTest; nothing when the folder has no tests.
function(ft_library_tests library)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cc)
  if(tests)
    add_executable(${library}_tests ${tests})
    target_link_libraries(${library}_tests PRIVATE ${library} GTest::gmock GTest::gtest_main)
    ft_gtest(${library}_tests)
  endif()
endfunction()

# ft_program_tests(PROGRAM [LIBS lib...]): the test program PROGRAM_tests from the folder's
# tests/*_test.cc; the tests run the built program, whose path they get as <PROGRAM>_PROGRAM,
# in the C locale unless a test sets another (testing/support/code_page_locale.cc); a '-' of the
# program's name is a '_' in that name.
function(ft_program_tests program)
  cmake_parse_arguments(P "" "" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cc)
  if(NOT srcs)
    return()
  endif()
  add_executable(${program}_tests ${srcs} ${PROJECT_SOURCE_DIR}/testing/support/code_page_locale.cc)
  target_link_libraries(${program}_tests PRIVATE ${P_LIBS} GTest::gmock GTest::gtest_main)
  string(TOUPPER ${program} upper)
  string(REPLACE "-" "_" upper ${upper})
  target_compile_definitions(${program}_tests PRIVATE ${upper}_PROGRAM="$<TARGET_FILE:${program}>")
  add_dependencies(${program}_tests ${program})
  ft_gtest(${program}_tests)
endfunction()

# ft_add_library(NAME mod...): one static library from the object libraries of the modules.
function(ft_add_library name)
  set(objs)
  set(links)
  foreach(m IN LISTS ARGN)
    get_target_property(type hl_${m} TYPE)
    if(type STREQUAL "OBJECT_LIBRARY")
      list(APPEND objs $<TARGET_OBJECTS:hl_${m}>)
    endif()
    get_target_property(l hl_${m} INTERFACE_LINK_LIBRARIES)
    if(l)
      foreach(x IN LISTS l)
        if(NOT x MATCHES "^hl_")
          list(APPEND links ${x})
        endif()
      endforeach()
    endif()
  endforeach()
  add_library(${name} STATIC ${objs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  if(links)
    list(REMOVE_DUPLICATES links)
    target_link_libraries(${name} PUBLIC ${links})
  endif()
endfunction()

# ft_fuzzer(NAME SOURCES src... [LIBS lib...])
# A libFuzzer target fuzz/<NAME>. With FT_FUZZ (clang) it links libFuzzer; otherwise a small
# driver that runs the function on every file given. Either way CTest replays the seed corpus
# fuzz/corpus/<NAME>/.
function(ft_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  set(corpus ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
  if(FT_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    add_test(NAME ${name}_seeds COMMAND ${name} -runs=0 ${corpus})
  else()
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cc)
    add_test(NAME ${name}_seeds COMMAND ${name} ${corpus})
  endif()
  set_tests_properties(${name}_seeds PROPERTIES TIMEOUT 120)
endfunction()
