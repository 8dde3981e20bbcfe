# The framework's modules as Debian packages them, copied into the build folder with the patches in
# cmake/patches/ applied (each file says why), and loaded from there: the player, the tests, the
# benchmarks and the fuzz build all compile against the patched copy, never the packaged one.
find_path(LUMENTIDE_JUCE_CONFIG_DIR JUCEConfig.cmake
    PATH_SUFFIXES lib/${CMAKE_LIBRARY_ARCHITECTURE}/cmake/JUCE-7.0.5 lib/cmake/JUCE-7.0.5
    DOC "Where the packaged JUCE 7.0.5 keeps its CMake files"
    REQUIRED)
file(READ "${LUMENTIDE_JUCE_CONFIG_DIR}/JUCEConfig.cmake" _juce_config)
if(NOT _juce_config MATCHES "set\\(JUCE_MODULES_DIR \"([^\"]+)\"")
    message(FATAL_ERROR "${LUMENTIDE_JUCE_CONFIG_DIR}/JUCEConfig.cmake does not say where the JUCE modules are; "
                        "the framework's packaging changed, and cmake/JucePatched.cmake needs to follow it.")
endif()
set(_juce_packaged_modules "${CMAKE_MATCH_1}")

find_program(LUMENTIDE_PATCH patch REQUIRED)
file(GLOB _juce_patches "${CMAKE_CURRENT_LIST_DIR}/patches/juce-*.patch")
list(SORT _juce_patches)

# The copy is made again only when the packaged modules or a patch change: touching the headers
# would rebuild everything.
set(_juce_stamp_text "${_juce_packaged_modules}\n")
file(GLOB_RECURSE _juce_module_files LIST_DIRECTORIES false "${_juce_packaged_modules}/*")
list(SORT _juce_module_files)
foreach(_file IN LISTS _juce_module_files)
    file(TIMESTAMP "${_file}" _when "%s" UTC)
    string(APPEND _juce_stamp_text "${_file} ${_when}\n")
endforeach()
foreach(_patch IN LISTS _juce_patches)
    file(SHA256 "${_patch}" _digest)
    string(APPEND _juce_stamp_text "${_patch} ${_digest}\n")
endforeach()
string(SHA256 _juce_stamp "${_juce_stamp_text}")

set(_juce_copy "${CMAKE_BINARY_DIR}/juce-patched")
set(_juce_stamp_file "${_juce_copy}/stamp")
set(_juce_old_stamp "")
if(EXISTS "${_juce_stamp_file}")
    file(READ "${_juce_stamp_file}" _juce_old_stamp)
endif()
if(NOT _juce_old_stamp STREQUAL _juce_stamp)
    file(REMOVE_RECURSE "${_juce_copy}")
    file(COPY "${_juce_packaged_modules}/" DESTINATION "${_juce_copy}/modules")
    foreach(_patch IN LISTS _juce_patches)
        # Exactly or not at all: with patch's default fuzz a hunk whose outer context lines changed
        # still applies, to framework code nobody has checked against it.
        execute_process(
            COMMAND "${LUMENTIDE_PATCH}" --batch --forward --fuzz=0 --strip=1 --no-backup-if-mismatch
                    --directory "${_juce_copy}/modules" --input "${_patch}"
            RESULT_VARIABLE _result OUTPUT_VARIABLE _output ERROR_VARIABLE _output)
        if(NOT _result EQUAL 0)
            file(REMOVE_RECURSE "${_juce_copy}")
            message(FATAL_ERROR "${_patch} does not apply to the JUCE modules in ${_juce_packaged_modules}: the "
                                "packaged framework changed. Check whether it still has the fault the patch "
                                "mends, then update or remove the patch.\n${_output}")
        endif()
    endforeach()
    file(WRITE "${_juce_stamp_file}" "${_juce_stamp}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_juce_patches})

# The packaged configuration, pointed at the copy.
string(REPLACE "${_juce_packaged_modules}" "${_juce_copy}/modules" _juce_config "${_juce_config}")
string(REPLACE "\${CMAKE_CURRENT_LIST_DIR}" "${LUMENTIDE_JUCE_CONFIG_DIR}" _juce_config "${_juce_config}")
file(WRITE "${_juce_copy}/JUCEConfig.cmake" "${_juce_config}")
include("${_juce_copy}/JUCEConfig.cmake")
