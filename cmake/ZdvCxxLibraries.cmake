# pugixml and RE2, the C++ libraries of the core, as zdv_pugixml and zdv_re2. Loading them with
# libstdc++ takes a program longer before main than a single send takes. A program marked by
# zdv_lean_start (zdv-notify) links their archives and the C++ runtime into itself, and those of
# the two small C libraries only some runs use (libcsv for data files, libb64 for interval logs);
# every other target links the shared libraries.
set(zdv_lean "$<BOOL:$<TARGET_PROPERTY:ZDV_LEAN_START>>")

# NAME: the shared library SHARED for every target, its archive ARCHIVE (found beside it) for a
# lean one.
function(zdv_lean_library name shared archive)
    add_library(${name} INTERFACE)
    get_filename_component(dir ${shared} DIRECTORY)
    set(static ${dir}/${archive})
    if(ZDV_LEAN_START AND EXISTS ${static})
        target_link_libraries(${name} INTERFACE $<IF:${zdv_lean},${static},${shared}>)
    else()
        target_link_libraries(${name} INTERFACE ${shared})
    endif()
endfunction()

add_library(zdv_pugixml INTERFACE)
target_link_libraries(zdv_pugixml INTERFACE $<IF:${zdv_lean},pugixml::static,pugixml::shared>)

pkg_check_modules(RE2 REQUIRED re2)
zdv_lean_library(zdv_re2 "${RE2_LINK_LIBRARIES}" libre2.a)
target_include_directories(zdv_re2 INTERFACE ${RE2_INCLUDE_DIRS})
target_link_libraries(zdv_re2 INTERFACE Threads::Threads)  # RE2 asks for -pthread

# Relative relocations packed (DT_RELR, glibc 2.36): the loader reads a few hundred bytes of them
# instead of a hundred kilobytes.
include(CheckLinkerFlag)
check_linker_flag(CXX "-Wl,-z,pack-relative-relocs" ZDV_HAS_PACKED_RELOCS)

# The target starts without loading libstdc++, libgcc_s, pugixml or RE2. The TLS module it may
# load later brings the shared runtime with it; the two meet only at the C boundary of
# tls/module.h.
function(zdv_lean_start target)
    if(NOT ZDV_LEAN_START)
        return()
    endif()
    set_target_properties(${target} PROPERTIES ZDV_LEAN_START ON)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
    if(ZDV_HAS_PACKED_RELOCS)
        target_link_options(${target} PRIVATE -Wl,-z,pack-relative-relocs)
    endif()
endfunction()
