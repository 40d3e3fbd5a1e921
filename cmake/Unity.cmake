# Unity builds: the library's and the tests' files are compiled a few at a time
# in one translation unit, so the headers, and above all the Asio templates
# every coroutine file instantiates and (at -O0) generates code for, are
# handled once per group instead of once per file.
# tools/unity_groups.py puts files together only when nothing one keeps to
# itself meets a name of another (see there); it runs at configure time, so a
# new helper that clashes in an existing build folder needs a re-run of cmake
# (or -DCORVANE_UNITY_BUILD=OFF, which also keeps edits of one file cheap).
option(CORVANE_UNITY_BUILD "Compile sources in groups of non-clashing files" ON)
# 16 library files to a group instead of 8 took a sixth off the sanitizer
# build of the library (2,100 to 1,720 s on two cores) and 7 % off the
# optimised one; the largest group then peaks at 2.5 GB.
set(CORVANE_UNITY_BATCH_SIZE 16 CACHE STRING "Most files in one unity group")
# Test files are mostly gtest, gmock and fixture headers, handled once per
# group: larger groups pay more there (16 instead of 8 took 13 to 21 % off the
# storage and end-to-end tests' compile time, 32 instead of 16 another 8 % off
# all the tests'), at up to 3.1 GB for the largest group.
set(CORVANE_TEST_UNITY_BATCH_SIZE 32 CACHE STRING "Most test files in one unity group")

# Files the scan misses a clash for, compiled alone (with the reason). They
# keep their place in the grouping, so that leaving one out moves no other file.
set(CORVANE_UNITY_SKIP
  # Calls velta::ascii_lower(char) unqualified; text/unicode_text.h, included
  # by the files before it, declares velta::mail::ascii_lower, which hides it.
  src/mail/detail/security_analysis.cpp
  # Its "using namespace testing" inside velta::commands means gtest's only
  # until tests/commands/account_fixture.h brings velta::commands::testing.
  tests/commands/email/email_page_test.cpp
  # "using testing::le32" meets rtf_test.cpp's own le32.
  tests/mail/mime/tnef_test.cpp
  # Xlib's macros (None, Status, Bool, Success) would meet the names of the files after it.
  tests/support/x_close.cpp
)

find_package(Python3 REQUIRED COMPONENTS Interpreter)

# corvane_unity_build(target [BATCH size])
function(corvane_unity_build target)
  if(NOT CORVANE_UNITY_BUILD)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 unity "" "BATCH" "")
  if(NOT unity_BATCH)
    set(unity_BATCH ${CORVANE_UNITY_BATCH_SIZE})
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(files "")
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${source_dir}" NORMALIZE OUTPUT_VARIABLE path)
    # Generated sources (in the build folder) may not exist yet to be read.
    cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${path}" in_tree)
    cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${path}" generated)
    if(NOT in_tree OR generated)
      continue()
    endif()
    # CMake leaves files with their own flags out of unity sources anyway.
    get_source_file_property(options "${path}" TARGET_DIRECTORY ${target} COMPILE_OPTIONS)
    get_source_file_property(definitions "${path}" TARGET_DIRECTORY ${target} COMPILE_DEFINITIONS)
    if(options OR definitions)
      continue()
    endif()
    list(APPEND files "${path}")
  endforeach()
  execute_process(
    COMMAND ${Python3_EXECUTABLE} "${CMAKE_SOURCE_DIR}/tools/unity_groups.py"
            ${unity_BATCH} "${CMAKE_SOURCE_DIR}" ${files}
    OUTPUT_VARIABLE groups RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "tools/unity_groups.py failed for ${target}")
  endif()
  string(REPLACE "\n" ";" groups "${groups}")
  foreach(line IN LISTS groups)
    if(line MATCHES "^([0-9]+)[|](.*)$")
      file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${CMAKE_MATCH_2}")
      if(rel IN_LIST CORVANE_UNITY_SKIP)
        continue()
      endif()
      set_source_files_properties("${CMAKE_MATCH_2}" TARGET_DIRECTORY ${target}
        PROPERTIES UNITY_GROUP "${target}_${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  # GCC takes an included .cpp for a header and warns when a type of another
  # file's anonymous namespace (a coroutine frame's lambda, say) is a member:
  # meant for headers included by many files, not for a file included once.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()
