# Reading the output of the Mac's own tools (xattr, lsappinfo, vtool, otool): pure, so it is
# built and unit-tested by the smoke suite on a Mac and by the test suite everywhere else.
add_library(macos_tool_output STATIC ${CMAKE_CURRENT_LIST_DIR}/tool_output.cpp)
target_include_directories(macos_tool_output PUBLIC ${CMAKE_CURRENT_LIST_DIR})

add_executable(macos_smoke_logic ${CMAKE_CURRENT_LIST_DIR}/tool_output_test.cpp)
target_link_libraries(macos_smoke_logic PRIVATE macos_tool_output GTest::gtest_main)
gtest_discover_tests(macos_smoke_logic TEST_PREFIX "macos_smoke_logic." DISCOVERY_TIMEOUT 60)
