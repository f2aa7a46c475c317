# What every shipped library shares: its version, hidden visibility, and the one folder of
# headers it publishes.

# The exported interface is what the export macros mark and nothing else; the libraries are
# versioned with the package, whose major version is the binary contract.
function(courseengine_shipped_library target)
    set_target_properties(${target} PROPERTIES
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON
        VERSION ${PROJECT_VERSION}
        SOVERSION ${PROJECT_VERSION_MAJOR})
endfunction()

# Publishes the headers of a library of the client under the folder name they are included with
# (<OrvBase/OrvSettings.h>), and no other library's: the folder holds a link to the library's own
# source folder only, so a header reached through it is the very file its sources include. The
# INSTALLED headers form the header file set the package installs; the others serve the build tree.
function(courseengine_publish_headers target)
    cmake_parse_arguments(arg "" "" "INSTALLED" ${ARGN})
    get_filename_component(prefix ${CMAKE_CURRENT_SOURCE_DIR} NAME)
    set(base_dir ${PROJECT_BINARY_DIR}/include/${target})
    file(MAKE_DIRECTORY ${base_dir})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${base_dir}/${prefix} SYMBOLIC)
    target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${base_dir}>)
    if(arg_INSTALLED)
        list(TRANSFORM arg_INSTALLED PREPEND ${base_dir}/${prefix}/)
        target_sources(${target} PUBLIC FILE_SET HEADERS BASE_DIRS ${base_dir} FILES ${arg_INSTALLED})
        # moc reads them once, under their own path among the sources.
        set_source_files_properties(${arg_INSTALLED} PROPERTIES SKIP_AUTOMOC ON)
    endif()
endfunction()
