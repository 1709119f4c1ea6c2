# Warnings, sanitizers and the helper that registers a test executable.

add_library(zumar_warnings INTERFACE)
target_compile_options(zumar_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow
                       $<$<BOOL:${ZUMAR_WERROR}>:-Werror>)
# GCC 12 reports std::variant members holding a std::string as "maybe uninitialized" at -O2 when
# the variant is moved into a container: a known false positive of its inliner. Keep the warning
# visible but do not let it fail the build.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(zumar_warnings INTERFACE -Wno-error=maybe-uninitialized)
endif()

if(ZUMAR_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                        -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()

if(ZUMAR_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "ZUMAR_FUZZ needs clang (CXX=clang++)")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()

# zumar_test(<name> SOURCES ... LIBS ... [LABEL unit|x11|e2e])
# One gtest executable. Tests labelled x11 or e2e run under their own Xvfb (tests/with-xvfb).
function(zumar_test name)
    cmake_parse_arguments(T "" "LABEL" "SOURCES;LIBS" ${ARGN})
    if(NOT T_LABEL)
        set(T_LABEL unit)
    endif()
    add_executable(${name} ${T_SOURCES})
    # Fixtures shared by several test executables (tests/common).
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock
                          zumar_warnings)
    if(T_LABEL STREQUAL "unit")
        gtest_discover_tests(${name} PROPERTIES LABELS unit TIMEOUT 120
                             DISCOVERY_TIMEOUT 60)
    else()
        add_test(NAME ${name}
                 COMMAND ${CMAKE_SOURCE_DIR}/tests/with-xvfb $<TARGET_FILE:${name}>)
        set_tests_properties(${name} PROPERTIES LABELS ${T_LABEL} TIMEOUT 600)
    endif()
endfunction()
