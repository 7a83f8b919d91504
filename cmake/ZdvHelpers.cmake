# Warnings for every target of ours; CI turns them into errors with CMAKE_COMPILE_WARNING_AS_ERROR.
function(zdv_warnings target)
    # Designated initializers leave defaulted members out on purpose; GCC would warn for each.
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
endfunction()

# One place that adds a test binary to CTest with its labels and environment.
function(zdv_add_test name)
    # GUI: a Qt Test program, run off screen; otherwise GoogleTest.
    cmake_parse_arguments(ARG "GUI" "" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    zdv_warnings(${name})
    if(ARG_GUI)
        set_target_properties(${name} PROPERTIES AUTOMOC ON)
        target_link_libraries(${name} PRIVATE ${ARG_LIBS} Qt6::Test)
    else()
        target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
    endif()
    if(ARG_GUI)
        add_test(NAME ${name} COMMAND ${name})
        set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT 300
                             ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
        return()
    endif()
    # Each case its own CTest test, so a failure names it and ctest -j spreads the cases.
    # Parameterised cases are named by their generators, never by their values' bytes.
    gtest_discover_tests(${name}
        NO_PRETTY_VALUES
        DISCOVERY_TIMEOUT 60
        PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT 120)
endfunction()

# A program of the package: installed, and (as Debian's dh_strip does) without the compiler's
# .comment and .note sections, which nothing at run time reads.
function(zdv_install_program target)
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    if(NOT CMAKE_OBJCOPY)
        return()
    endif()
    set(installed "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${target}>")
    install(CODE "execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                  --remove-section=.note \"${installed}\" COMMAND_ERROR_IS_FATAL ANY)")
endfunction()
