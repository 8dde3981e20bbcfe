# The targets for text from outside: the tag readers of FLAC and WAV files, and playlist and list
# lines. Like nesting_depth_fuzz they run on the framework's core built with AddressSanitizer, so its
# string operations on the text made are checked too.
lumentide_player_fuzz_core_target(file_tags_fuzz tests/player-fuzz/FileTagsFuzz.cpp library/scan/FileTags.cpp
                                  platform/files/FlacBlocks.cpp platform/shell/EmbeddedPicture.cpp
                                  platform/text/NestingDepth.cpp platform/files/FileStatus.cpp
                                  platform/text/OutsideText.cpp platform/files/Paths.cpp)
lumentide_player_fuzz_core_target(playlist_lines_fuzz tests/player-fuzz/PlaylistLinesFuzz.cpp
                                  platform/files/TextFileLines.cpp platform/files/AtomicFileWriter.cpp
                                  platform/files/KeepAside.cpp platform/files/FileStatus.cpp
                                  platform/text/OutsideText.cpp platform/files/Paths.cpp)
