# Warnings for the project's own targets (the framework is compiled without them).
function(lumentide_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow=local -Wno-missing-field-initializers)
endfunction()

# A static library for one folder of the tree: its sources, public headers included as "folder/X.h".
function(lumentide_library target)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
    add_library(${target} STATIC ${ARG_SOURCES})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_DEPENDS})
    lumentide_warnings(${target})
endfunction()
