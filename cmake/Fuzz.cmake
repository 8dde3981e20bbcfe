# The fuzz targets (tests/player-fuzz/, tests/radio-host-fuzz/) take the code they run from the
# libraries the programs link, so a file added or moved there reaches them as it reaches the player.
# An ordinary build compiles each target's entry point with a driver that runs it once on each file
# it is given, and the tests replay every target's seeds with it. On request (LUMENTIDE_FUZZ, with
# clang) the build is a fuzz build instead: every target is a libFuzzer program, and everything
# compiled, the libraries and the framework included, is instrumented for coverage and checked by
# AddressSanitizer and UndefinedBehaviorSanitizer (the analog engines are left out, see
# engines/CMakeLists.txt); the fuzz scripts' build-fuzz/ is one.
option(LUMENTIDE_FUZZ "Build the fuzz targets with libFuzzer, everything instrumented (clang only)" OFF)
if(LUMENTIDE_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "The fuzz build needs clang (CXX=clang++ CC=clang).")
    endif()
    set(LUMENTIDE_FUZZ_CHECKS -fsanitize=address,undefined -fno-sanitize-recover=undefined)
    add_compile_options(-g -O1 -fno-omit-frame-pointer ${LUMENTIDE_FUZZ_CHECKS} -fsanitize=fuzzer-no-link
                        -Wno-unknown-warning-option)
    add_link_options(${LUMENTIDE_FUZZ_CHECKS})
endif()

# Every undefined behaviour check (the default set leaves some out) and the implicit conversions
# that change a value; not unsigned overflow, which is defined and which the standard library's
# random engine does on purpose.
set(LUMENTIDE_FUZZ_EVERY_UB_CHECK -fsanitize=float-divide-by-zero,local-bounds,nullability,implicit-conversion
    -fno-sanitize-recover=all)

# lumentide_fuzz_target(TARGET SEEDS script SOURCES file... LIBRARIES library... [STRICT file...])
# A fuzz target: its own SOURCES (below the repository root) and the LIBRARIES it takes the rest
# from. SEEDS is the script whose `seeders` name the function that writes the target's seeds; the
# test <TARGET>.seeds makes them and runs the target on each. In the fuzz build, STRICT files (the
# code the target is about) are compiled into the target itself under every undefined behaviour
# check; its own copies take the place of the libraries' (a file not there is passed over).
function(lumentide_fuzz_target target)
    cmake_parse_arguments(ARG "" "SEEDS" "SOURCES;LIBRARIES;STRICT" ${ARGN})
    list(TRANSFORM ARG_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/)
    add_executable(${target} ${ARG_SOURCES})
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PRIVATE ${ARG_LIBRARIES})
    lumentide_warnings(${target})
    if(LUMENTIDE_FUZZ)
        target_link_options(${target} PRIVATE -fsanitize=fuzzer)
        if(ARG_STRICT)
            foreach(file ${ARG_STRICT})
                if(EXISTS ${file})
                    target_sources(${target} PRIVATE ${file})
                endif()
            endforeach()
            target_compile_options(${target} PRIVATE ${LUMENTIDE_FUZZ_EVERY_UB_CHECK})
            target_link_options(${target} PRIVATE ${LUMENTIDE_FUZZ_EVERY_UB_CHECK})
        endif()
    else()
        target_link_libraries(${target} PRIVATE lumentide_fuzz_replay)
        target_compile_options(${target} PRIVATE ${LUMENTIDE_TEST_OPTIMIZATION})
    endif()
    # In a network namespace of its own, as every test: the Link targets open a node's sockets.
    add_test(NAME ${target}.seeds
             COMMAND ${PROJECT_SOURCE_DIR}/tests/support/run-in-own-network.sh bash
                     ${PROJECT_SOURCE_DIR}/tests/support/replay-fuzz-seeds.sh ${ARG_SEEDS} ${target}
                     $<TARGET_FILE:${target}>)
    set_tests_properties(${target}.seeds PROPERTIES TIMEOUT 600)
endfunction()
