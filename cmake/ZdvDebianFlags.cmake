# The package is built as Debian builds its own: dpkg-buildflags with every hardening feature
# (PIE, RELRO with BINDNOW, FORTIFY_SOURCE, the stack protector, format security).
if(NOT ZDV_DEBIAN_FLAGS)
    return()
endif()
find_program(DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                ${DPKG_BUILDFLAGS} --get ${kind}
        OUTPUT_VARIABLE zdv_${kind}
        OUTPUT_STRIP_TRAILING_WHITESPACE
        COMMAND_ERROR_IS_FATAL ANY)
endforeach()
string(APPEND CMAKE_CXX_FLAGS " ${zdv_CPPFLAGS} ${zdv_CXXFLAGS}")
string(APPEND CMAKE_EXE_LINKER_FLAGS " ${zdv_LDFLAGS}")
string(APPEND CMAKE_MODULE_LINKER_FLAGS " ${zdv_LDFLAGS}")
message(STATUS "Debian build flags: ${CMAKE_CXX_FLAGS} | ${CMAKE_EXE_LINKER_FLAGS}")
