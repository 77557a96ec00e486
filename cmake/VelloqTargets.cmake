# Shared compile settings and helpers for every target of the project.

add_library(velloq_options INTERFACE)
target_compile_options(velloq_options INTERFACE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
if(VELLOQ_WERROR)
    target_compile_options(velloq_options INTERFACE -Werror)
endif()
if(VELLOQ_SANITIZE)
    target_compile_options(velloq_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                                    -fno-sanitize-recover=undefined)
    target_link_options(velloq_options INTERFACE -fsanitize=address,undefined)
endif()

include(Precompiled)

# velloq_library(NAME <target> LIBS <deps...> [EXCLUDE <file names...>] [PCH <header list variable> |
#                REUSE_PCH <target>]): a library of every source in the current folder but main.cpp
# and the EXCLUDEd ones (built elsewhere), with its own precompiled header or another target's.
function(velloq_library name)
    cmake_parse_arguments(ARG "" "PCH;REUSE_PCH" "LIBS;EXCLUDE" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
    foreach(excluded ${ARG_EXCLUDE})
        list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
    endforeach()
    if(NOT sources)
        # A layer with nothing in it yet still carries its dependencies upward.
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
        target_link_libraries(${name} INTERFACE velloq_options ${ARG_LIBS})
        return()
    endif()
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC velloq_options ${ARG_LIBS})
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
    if(ARG_PCH)
        velloq_precompile(${name} ${ARG_PCH})
    elseif(ARG_REUSE_PCH)
        velloq_precompile(${name} "" REUSE_FROM ${ARG_REUSE_PCH})
    endif()
endfunction()

# velloq_tests(LIBS <deps...> [LABELS <labels...>] [ENV <VAR=value...>] [PCH <header list variable>]
#              [STARTS <velloq|velloq-server...> [IN <test names...>]] [SANITIZE [<test names...>]]):
# one test executable per *Test.cpp in the current folder, registered with CTest. A test that
# starts a real binary says so with STARTS (every test of the folder, or only those named IN),
# so that building it builds that binary first; the others build without them. SANITIZE labels
# the tests (all, or those named) that the sanitizer pass runs: those that drive the engines,
# parsers, stores and the server, where memory and undefined-behaviour faults hide; not those
# that mostly paint and compare screenshots.
function(velloq_tests)
    cmake_parse_arguments(ARG "" "TIMEOUT;PCH" "LIBS;LABELS;ENV;STARTS;IN;SANITIZE" ${ARGN})
    set(sanitize_all OFF)
    if("SANITIZE" IN_LIST ARG_KEYWORDS_MISSING_VALUES)
        set(sanitize_all ON)
    endif()
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp)
    # The client's tests reuse the client layers' precompiled header: g++ takes it with the
    # test's further macros (its Qt modules, its folders) as long as none is in the header.
    # A folder whose tests are built without those layers names its own headers.
    set(pch velloq_platform)
    if(ARG_PCH)
        get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
        set(pch velloq_tests_pch_${folder})
        velloq_precompiled_target(${pch} ${ARG_PCH} LIBS ${ARG_LIBS})
    endif()
    foreach(source ${tests})
        get_filename_component(name ${source} NAME_WE)
        add_executable(${name} ${source})
        set_target_properties(${name} PROPERTIES AUTOMOC ON)
        target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
        target_link_libraries(${name} PRIVATE velloq_options ${ARG_LIBS})
        velloq_precompile(${name} "" REUSE_FROM ${pch})
        # Every test is told where the binaries are; only those that start one wait for its build.
        if(ARG_STARTS AND (NOT ARG_IN OR name IN_LIST ARG_IN))
            add_dependencies(${name} ${ARG_STARTS})
        endif()
        add_test(NAME ${name} COMMAND ${name})
        set(labels ${ARG_LABELS})
        if(sanitize_all OR name IN_LIST ARG_SANITIZE)
            list(APPEND labels sanitize)
        endif()
        set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${labels}"
                             ENVIRONMENT "VELLOQ_BIN=$<TARGET_FILE:velloq>;VELLOQ_SERVER_BIN=$<TARGET_FILE:velloq-server>;${ARG_ENV}")
        # One X display, clipboard, keyring and notification daemon serve the whole run: tests that
        # touch the desktop take turns.
        if(NOT ARG_LABELS MATCHES "^(unit|server)$")
            set_tests_properties(${name} PROPERTIES RESOURCE_LOCK desktop)
        endif()
    endforeach()
endfunction()
