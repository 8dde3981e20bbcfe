# Warnings for the project's own targets (the framework is compiled without them).
function(lumentide_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow=local -Wno-missing-field-initializers)
endfunction()

# The static library of one folder: every .cpp below it (sub-folders included), public headers
# included as "folder/X.h". Adding a file needs no edit here.
function(lumentide_library target)
    cmake_parse_arguments(ARG "PRECOMPILED" "" "DEPENDS;EXCLUDE" ${ARGN})
    # Patterns to leave out match the path below the folder (so where the checkout lives never matters).
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
    foreach(pattern ${ARG_EXCLUDE})
        list(FILTER sources EXCLUDE REGEX "${pattern}")
    endforeach()
    list(TRANSFORM sources PREPEND "${CMAKE_CURRENT_SOURCE_DIR}/")
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_DEPENDS})
    lumentide_warnings(${target})
    # Folders whose files include the framework's large headers (its GUI and audio devices) reuse
    # the libraries' precompiled header; for the others, loading it would cost more than it saves.
    if(ARG_PRECOMPILED)
        lumentide_use_pch(${target} library)
    endif()
endfunction()
