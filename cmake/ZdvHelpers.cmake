# Warnings for every target of ours; CI turns them into errors with CMAKE_COMPILE_WARNING_AS_ERROR.
function(zdv_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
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
    add_test(NAME ${name} COMMAND ${name})
    set(env "ZDV_SERVER_BIN=$<TARGET_FILE:zdv-standin-server>" "ZDV_CLI_BIN=$<TARGET_FILE:zdv-notify>")
    if(ARG_GUI)
        list(APPEND env "QT_QPA_PLATFORM=offscreen")
    endif()
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT 300 ENVIRONMENT "${env}")
endfunction()
