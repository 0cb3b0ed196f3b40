# The smoke suite's pure parts: reading the output of the Mac's own tools (xattr, lsappinfo,
# vtool, otool, defaults) and a resource fork, the flags of a posted key press, which press each
# REGISTER answered, when the screens have settled, the verdicts on ACTIVATE beside another
# instance of the owner, whether another Pro Tools runs, and the report's rows. Built and unit-tested by the smoke suite on a Mac and by the test suite everywhere
# else: labelled macos, so that the smoke suite's selection (-L macos) takes them, while the test
# suite runs every test whatever its label.
add_library(smoke_logic STATIC ${CMAKE_CURRENT_LIST_DIR}/tool_output.cpp
                               ${CMAKE_CURRENT_LIST_DIR}/settling.cpp
                               ${CMAKE_CURRENT_LIST_DIR}/report.cpp
                               ${CMAKE_CURRENT_LIST_DIR}/presses.cpp
                               ${CMAKE_CURRENT_LIST_DIR}/activation_outcome.cpp
                               ${CMAKE_CURRENT_LIST_DIR}/pro_tools_check.cpp)
target_include_directories(smoke_logic PUBLIC ${CMAKE_CURRENT_LIST_DIR})

add_executable(macos_smoke_logic ${CMAKE_CURRENT_LIST_DIR}/tool_output_test.cpp
                                 ${CMAKE_CURRENT_LIST_DIR}/settling_test.cpp
                                 ${CMAKE_CURRENT_LIST_DIR}/report_test.cpp
                                 ${CMAKE_CURRENT_LIST_DIR}/presses_test.cpp
                                 ${CMAKE_CURRENT_LIST_DIR}/verdicts_test.cpp)
target_link_libraries(macos_smoke_logic PRIVATE smoke_logic GTest::gtest_main)
gtest_discover_tests(macos_smoke_logic TEST_PREFIX "macos_smoke_logic." DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS macos)
