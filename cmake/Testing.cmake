# The three kinds of program that exercise the libraries. Each takes
#
#   NAME SOURCES file... [LIBRARIES target...] [LOADS deliverable...]
#
# where LOADS names the shared libraries that the program opens at run time.

include(GoogleTest)

if(SANITIZERS MATCHES fuzzer)
    set(FUZZING ON)
else()
    # Built from source, since no package has it for the cross builds or the sanitizers.
    set(GOOGLETEST_DIR /usr/src/googletest CACHE PATH "GoogleTest's sources")
    add_library(GoogleTest STATIC EXCLUDE_FROM_ALL
        ${GOOGLETEST_DIR}/googletest/src/gtest-all.cc
        ${GOOGLETEST_DIR}/googlemock/src/gmock-all.cc
        ${GOOGLETEST_DIR}/googlemock/src/gmock_main.cc)
    target_include_directories(GoogleTest SYSTEM
        PUBLIC ${GOOGLETEST_DIR}/googletest/include ${GOOGLETEST_DIR}/googlemock/include
        PRIVATE ${GOOGLETEST_DIR}/googletest ${GOOGLETEST_DIR}/googlemock)
    target_compile_options(GoogleTest PRIVATE -w -O0)
endif()

function(add_program name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LIBRARIES;LOADS;PROPERTIES")
    add_executable(${name} ${arg_SOURCES})
    target_link_libraries(${name} PRIVATE ${arg_LIBRARIES} TestSupport)
    if(arg_LOADS)
        add_dependencies(${name} ${arg_LOADS})
    endif()
endfunction()

# A GoogleTest program; ctest runs each of its tests in a process of its own. PROPERTIES are ctest's.
function(add_suite name)
    if(FUZZING)
        return()
    endif()
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LIBRARIES;LOADS;PROPERTIES")
    add_program(${name} ${ARGN})
    target_link_libraries(${name} PRIVATE GoogleTest)
    # Optimising test bodies takes far longer than it saves.
    target_compile_options(${name} PRIVATE -O0 $<$<BOOL:${WIN32}>:-Wa,-mbig-obj>)
    # LeakSanitizer misreads the thread-local storage of a library that the program opened, in some layouts of
    # the program, and fails at exit. Without that storage among its roots it still finds every leak; a block
    # that only thread-local storage held would be reported as one, such as the one in which the loader keeps the
    # main thread's variables of a library. LeakSanitizer's own rule leaves out the blocks allocated under
    # __tls_get_addr: the full unwinding of an allocation's stack reaches that frame, whose name the loader
    # exports, where the frame pointers alone stop inside the loader and would need its debugging symbols.
    # tests/Shared/Leaks shows every leak still reported, with those symbols and without.
    if(SANITIZERS MATCHES address)
        list(APPEND arg_PROPERTIES ENVIRONMENT_MODIFICATION LSAN_OPTIONS=set:use_tls=0:fast_unwind_on_malloc=0)
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES
        PROPERTIES TIMEOUT 900 ${arg_PROPERTIES})
endfunction()

# A libFuzzer program, built by the fuzz preset only (see tests/support/Fuzz.h). OPTIONS are libFuzzer's.
function(add_fuzzer name)
    if(NOT FUZZING)
        return()
    endif()
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LIBRARIES;LOADS;OPTIONS")
    add_program(${name} SOURCES ${arg_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/Fuzz.cpp
        LIBRARIES ${arg_LIBRARIES} LOADS ${arg_LOADS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    add_test(NAME ${name} COMMAND ${name} -max_total_time=${FUZZ_SECONDS} -timeout=60 -print_final_stats=1
        -artifact_prefix=${PROJECT_BINARY_DIR}/${name}- ${arg_OPTIONS} ${PROJECT_BINARY_DIR}/corpus/${name})
    math(EXPR limit "${FUZZ_SECONDS} + 300")
    set_tests_properties(${name} PROPERTIES TIMEOUT ${limit})
endfunction()
set(FUZZ_SECONDS 5 CACHE STRING "How long ctest runs each fuzzer")

# A program that prints figures (see bench/Bench.h). The target run-NAME runs it, and bench runs them all,
# one at a time.
add_custom_target(bench)
function(add_benchmark name)
    add_program(${name} ${ARGN})
    add_custom_target(run-${name} COMMAND ${name} USES_TERMINAL)
    add_dependencies(bench run-${name})
endfunction()
