# Helpers for the system's own libraries, tests and benchmarks.

# Warnings for the project's own code only.
add_library(tonewire_warnings INTERFACE)
target_compile_options(tonewire_warnings INTERFACE
    -Wall -Wextra -Wimplicit-fallthrough -Wno-unknown-pragmas)

# tonewire_add_library(<name> <folder> [DEPENDS ...])
# A static library of every .cpp in <folder>; headers are included as
# "<folder>/<File>.h" from the project root.
function(tonewire_add_library name folder)
    cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
    if(NOT sources)
        message(FATAL_ERROR "${folder}/ has no sources")
    endif()
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPENDS} PRIVATE tonewire_warnings)
endfunction()

# tonewire_add_test(<name> DEPENDS ...)
# One GoogleTest executable of every *.cpp in the calling folder; its tests
# carry the executable's name as their ctest label (ctest -L app_tests).
# The child halves of tests that start the executable again to run one part
# in a process of its own (suites named "...Child", tests named "DISABLED_..."
# so that a plain run leaves them out) are no ctest tests of their own: the
# test that starts them runs them.
function(tonewire_add_test name)
    cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
    if(NOT sources)
        message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR} has no tests")
    endif()
    add_executable(${name} ${sources})
    target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} tonewire_test_support
        GTest::gtest GTest::gtest_main tonewire_warnings)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "-*Child.DISABLED_*"
        PROPERTIES LABELS ${name})
endfunction()

# tonewire_add_benchmark(<name> <source> DEPENDS ...)
function(tonewire_add_benchmark name source)
    cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
    add_executable(${name} ${source})
    target_link_libraries(${name} PRIVATE ${ARG_DEPENDS}
        benchmark::benchmark benchmark::benchmark_main tonewire_warnings)
endfunction()
