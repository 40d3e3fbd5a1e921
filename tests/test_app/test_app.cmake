# The test programs alone end the process at a blocking call on a thread
# that must not block; the product only keeps the marks.
set(CORVANE_TESTS_DIR ${CMAKE_SOURCE_DIR}/tests)
add_library(corvane_blocking_call_refusal OBJECT ${CORVANE_TESTS_DIR}/support/blocking_call_refusal.cpp)
target_link_libraries(corvane_blocking_call_refusal PRIVATE velta_mails_lib)

# The program of the end-to-end tests: the product plus the test commands,
# which the installed program never holds. Also built alone, without the
# tests (CORVANE_TEST_APP), by the optimised build that the window tests
# then point at.
add_executable(corvane_test_app ${CORVANE_TESTS_DIR}/test_app/main.cpp ${CORVANE_TESTS_DIR}/test_app/test_commands.cpp
  ${CORVANE_TESTS_DIR}/test_app/test_update_inputs.cpp)
target_include_directories(corvane_test_app PRIVATE ${CORVANE_TESTS_DIR})
target_link_libraries(corvane_test_app PRIVATE velta_mails_lib corvane_blocking_call_refusal)
set_target_properties(corvane_test_app PROPERTIES OUTPUT_NAME corvane-test
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_custom_command(TARGET corvane_test_app POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different "${SQLITE_VEC_SO}" "$<TARGET_FILE_DIR:corvane_test_app>/vec0.so")
