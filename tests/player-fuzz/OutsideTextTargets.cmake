# The targets for text from outside: the tag readers of FLAC and WAV files, and playlist and list
# lines. Like nesting_depth_fuzz they run on the framework's core built with AddressSanitizer, so its
# string operations on the text made are checked too.
function(lumentide_outside_text_fuzz_target target)
    list(TRANSFORM ARGN PREPEND ${PROJECT_SOURCE_DIR}/ OUTPUT_VARIABLE sources)
    add_executable(${target} ${sources} ${PROJECT_SOURCE_DIR}/platform/text/OutsideText.cpp
                             ${PROJECT_SOURCE_DIR}/platform/files/Paths.cpp)
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PRIVATE player_fuzz_juce_core)
    target_compile_options(${target} PRIVATE ${player_fuzz_flags} -fsanitize=fuzzer -Wno-unknown-warning-option)
    target_link_options(${target} PRIVATE ${player_fuzz_flags} -fsanitize=fuzzer)
    lumentide_warnings(${target})
endfunction()

lumentide_outside_text_fuzz_target(file_tags_fuzz tests/player-fuzz/FileTagsFuzz.cpp library/scan/FileTags.cpp
                                   platform/text/NestingDepth.cpp platform/files/FileStatus.cpp)
lumentide_outside_text_fuzz_target(playlist_lines_fuzz tests/player-fuzz/PlaylistLinesFuzz.cpp
                                   platform/files/TextFileLines.cpp platform/files/AtomicFileWriter.cpp)
