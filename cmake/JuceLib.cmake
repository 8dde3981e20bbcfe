# JUCE 7 (Debian, unbundled, patched in the build: see JucePatched.cmake) compiled once into a static
# library that every target links.
include(${CMAKE_CURRENT_LIST_DIR}/JucePatched.cmake)
find_package(PkgConfig REQUIRED)
pkg_check_modules(JUCE_SYSTEM_LIBS REQUIRED IMPORTED_TARGET
    flac vorbisfile vorbisenc vorbis ogg libcurl libpng libjpeg zlib)

add_library(lumentide_juce STATIC)
target_link_libraries(lumentide_juce
    PRIVATE
        juce::juce_core juce::juce_events juce::juce_data_structures
        juce::juce_graphics juce::juce_gui_basics juce::juce_gui_extra
        juce::juce_audio_basics juce::juce_audio_formats juce::juce_audio_devices juce::juce_audio_utils
        juce::juce_cryptography
    PUBLIC
        PkgConfig::JUCE_SYSTEM_LIBS)
target_compile_definitions(lumentide_juce
    PUBLIC
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=1
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_STANDALONE_APPLICATION=1
        JUCE_MODAL_LOOPS_PERMITTED=1
        JUCE_USE_MP3AUDIOFORMAT=0
        JUCE_JACK=0
        JUCE_ALSA=1
        JUCE_STRICT_REFCOUNTEDPOINTER=1
        JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    INTERFACE
        $<TARGET_PROPERTY:lumentide_juce,COMPILE_DEFINITIONS>)
target_include_directories(lumentide_juce SYSTEM INTERFACE
    $<TARGET_PROPERTY:lumentide_juce,INCLUDE_DIRECTORIES>)
target_compile_options(lumentide_juce PRIVATE -w)
# In a fuzz build the framework is checked for memory errors but not for undefined behaviour: its JSON
# number reader overflows a signed integer on long literals (the value wraps), which would stop
# every run that parses JSON at once.
if(LUMENTIDE_FUZZ)
    target_compile_options(lumentide_juce PRIVATE -fno-sanitize=undefined)
endif()
# GLib's flags bring -pthread to most targets; giving it to every user of the framework keeps their
# flags alike, so they can share precompiled headers.
target_compile_options(lumentide_juce PUBLIC -pthread)
