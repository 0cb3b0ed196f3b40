# GoogleTest for the test suites: the system's where it has one (Debian's libgtest-dev, a
# Homebrew googletest), else on Apple a copy fetched at release v1.17.0 and built with the
# tree, so that a Mac needs no package beyond the Xcode command line tools and CMake. Linux
# always takes the system's, which tools/setup installs. A release tag can be moved; the full
# commit id pins the source.
include_guard(GLOBAL)
if(APPLE)
  find_package(GTest)
  if(NOT GTest_FOUND)
    include(FetchContent)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    # Nothing of GoogleTest belongs in an install of the programs.
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    FetchContent_Declare(googletest SYSTEM
      GIT_REPOSITORY https://github.com/google/googletest.git
      GIT_TAG 52eb8108c5bdec04579160ae17225d66034bd723) # v1.17.0
    FetchContent_MakeAvailable(googletest)
    # Its own warnings are not this tree's to keep at zero.
    set_target_properties(gtest gtest_main PROPERTIES COMPILE_WARNING_AS_ERROR OFF)
  endif()
else()
  find_package(GTest REQUIRED)
endif()
