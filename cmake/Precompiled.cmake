# Precompiled headers. Parsing the framework's headers (and GoogleTest's) took most of each file's
# compile time, so they are compiled once per kind of target and every target of that kind reuses
# them: every file of the target, including files added later, starts with them. A compiled header
# serves only files compiled with the same flags, hence one per kind: libraries (-fPIC), tests and
# benchmarks (-fPIE, each with its own framework). A mismatch shows as an invalid-pch warning.
option(LUMENTIDE_PRECOMPILED_HEADERS "Compile the framework's headers once per kind of target" ON)

set(LUMENTIDE_PCH_FRAMEWORK
    <juce_gui_basics/juce_gui_basics.h>
    <juce_audio_devices/juce_audio_devices.h>
    <juce_audio_formats/juce_audio_formats.h>)

# The owner of one kind's compiled header: an object library of one empty file that takes the
# kind's usage requirements from LINK, so its flags follow the targets that reuse it.
function(lumentide_pch_owner kind)
    if(NOT LUMENTIDE_PRECOMPILED_HEADERS)
        return()
    endif()
    cmake_parse_arguments(ARG "EXECUTABLE" "" "LINK;HEADERS" ${ARGN})
    set(owner lumentide_pch_${kind})
    set(stub "${CMAKE_CURRENT_BINARY_DIR}/${owner}.cpp")
    file(CONFIGURE OUTPUT "${stub}" CONTENT "// The precompiled headers of the ${kind} targets.\n")
    add_library(${owner} OBJECT "${stub}")
    target_link_libraries(${owner} PRIVATE ${ARG_LINK})
    if(ARG_EXECUTABLE)
        # Object libraries compile -fPIC, executables -fPIE; the header must match the executables.
        set_target_properties(${owner} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
        target_compile_options(${owner} PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
    endif()
    target_precompile_headers(${owner} PRIVATE ${LUMENTIDE_PCH_FRAMEWORK} ${ARG_HEADERS})
endfunction()

function(lumentide_use_pch target kind)
    if(LUMENTIDE_PRECOMPILED_HEADERS)
        target_precompile_headers(${target} REUSE_FROM lumentide_pch_${kind})
    endif()
endfunction()
