# Helpers shared by every folder's CMakeLists.txt.

function(veskal_add_folders)
    foreach(root ${ARGN})
        file(GLOB_RECURSE lists CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${root}/CMakeLists.txt")
        list(SORT lists)
        foreach(list_file ${lists})
            get_filename_component(dir "${list_file}" DIRECTORY)
            file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${dir}")
            # A folder may be named twice (bench/generator is built always, bench/ only for
            # benchmarks); it is added once.
            get_property(added GLOBAL PROPERTY VESKAL_ADDED_FOLDERS)
            if("${rel}" IN_LIST added)
                continue()
            endif()
            set_property(GLOBAL APPEND PROPERTY VESKAL_ADDED_FOLDERS "${rel}")
            add_subdirectory("${dir}" "${CMAKE_BINARY_DIR}/${rel}")
        endforeach()
    endforeach()
endfunction()

# veskal_library(name SOURCES a.cpp b.cpp LIBS dep...)
# A static library whose headers are included by path from src/ ("platform/app/Message.h").
function(veskal_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}/src")
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
endfunction()

# The platform knows nothing of the program: a library of src/platform links only other
# libraries of src/platform and outside ones (Qt, SQLite, ...), never one of the program's
# or the tools'. Checked once every folder is added.
function(veskal_check_platform_layer)
    get_property(folders GLOBAL PROPERTY VESKAL_ADDED_FOLDERS)
    foreach(folder ${folders})
        if(NOT folder MATCHES "^src/platform")
            continue()
        endif()
        get_property(libs DIRECTORY "${CMAKE_SOURCE_DIR}/${folder}" PROPERTY BUILDSYSTEM_TARGETS)
        foreach(lib ${libs})
            get_target_property(deps ${lib} LINK_LIBRARIES)
            if(NOT deps)
                continue()
            endif()
            foreach(dep ${deps})
                if(NOT TARGET ${dep})
                    continue()
                endif()
                get_target_property(imported ${dep} IMPORTED)
                if(imported)
                    continue()
                endif()
                get_target_property(dir ${dep} SOURCE_DIR)
                file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${dir}")
                if(NOT rel MATCHES "^src/platform")
                    message(FATAL_ERROR "${lib} (${folder}) links ${dep} of ${rel}: the platform "
                                        "layer links no library of the program or its tools")
                endif()
            endforeach()
        endforeach()
    endforeach()
endfunction()

# The libraries a target links, directly or through others (of this build; outside ones and
# generator expressions are passed over), into the variable `out`.
function(veskal_linked_targets target out)
    set(seen "")
    set(pending ${target})
    while(pending)
        list(POP_FRONT pending current)
        get_target_property(type ${current} TYPE)
        if(type STREQUAL "INTERFACE_LIBRARY")
            get_target_property(deps ${current} INTERFACE_LINK_LIBRARIES)
        else()
            get_target_property(deps ${current} LINK_LIBRARIES)
        endif()
        if(NOT deps)
            continue()
        endif()
        foreach(dep ${deps})
            if(NOT TARGET ${dep} OR "${dep}" IN_LIST seen)
                continue()
            endif()
            get_target_property(imported ${dep} IMPORTED)
            if(imported)
                continue()
            endif()
            list(APPEND seen ${dep})
            list(APPEND pending ${dep})
        endforeach()
    endwhile()
    set(${out} ${seen} PARENT_SCOPE)
endfunction()

# veskal_check_layers(NAME what ORDER lib... [BESIDE lib...])
# The libraries of ORDER are layers, each linking (directly or through another) only the ones
# before it; a BESIDE library links none of them. Fails the configure otherwise.
function(veskal_check_layers)
    cmake_parse_arguments(ARG "" "NAME" "ORDER;BESIDE" ${ARGN})
    string(REPLACE ";" " < " order "${ARG_ORDER}")
    set(after ${ARG_ORDER})
    foreach(lib ${ARG_ORDER} ${ARG_BESIDE})
        if(NOT TARGET ${lib})
            message(FATAL_ERROR "${ARG_NAME}: no library ${lib}")
        endif()
        if("${lib}" IN_LIST ARG_BESIDE)
            set(after ${ARG_ORDER})
        else()
            list(POP_FRONT after)
        endif()
        veskal_linked_targets(${lib} linked)
        foreach(later ${after})
            if(NOT "${later}" IN_LIST linked)
                continue()
            endif()
            if("${lib}" IN_LIST ARG_BESIDE)
                message(FATAL_ERROR "${ARG_NAME}: ${lib} links ${later}, but stands beside the "
                                    "layers and links none of them (${order})")
            endif()
            message(FATAL_ERROR "${ARG_NAME}: ${lib} links ${later}, which comes after it: "
                                "each links only the ones before it (${order})")
        endforeach()
    endforeach()
endfunction()

# veskal_test(name SOURCES a.cpp LIBS dep... [TSAN] [LABELS l...])
# A GoogleTest program registered with CTest. TSAN marks the tests that also run in the
# ThreadSanitizer build; a ThreadSanitizer build builds only those.
function(veskal_test name)
    cmake_parse_arguments(ARG "TSAN" "" "SOURCES;LIBS;LABELS" ${ARGN})
    if(NOT VESKAL_TESTS)
        return()
    endif()
    if(VESKAL_TSAN AND NOT ARG_TSAN)
        return()
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${name} PRIVATE
        VESKAL_SOURCE_DIR="${CMAKE_SOURCE_DIR}" VESKAL_BINARY_DIR="${CMAKE_BINARY_DIR}")
    set(labels all ${ARG_LABELS})
    if(ARG_TSAN)
        list(APPEND labels tsan)
    endif()
    # gtest_discover_tests splits list-valued PROPERTIES apart (LABELS "all;tsan" would set
    # LABELS to "all" and lose ENVIRONMENT), so the properties are set by a script of our own
    # that CTest reads after the discovered tests.
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_LIST ${name}_TESTS)
    set(environment "QT_QPA_PLATFORM=offscreen"
        "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1"
        "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
    set(properties "${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake")
    file(WRITE "${properties}"
        "if(${name}_TESTS)\n"
        "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${labels}\"\n"
        "                      ENVIRONMENT \"${environment}\")\n"
        "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${properties}")
endfunction()

# veskal_fuzz(name SOURCES a.cpp LIBS dep...)
# A libFuzzer target; scripts/test.sh runs every one of them for a bounded time with the
# seed corpus in tests/fuzz/corpus/<name>/.
function(veskal_fuzz name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    if(NOT VESKAL_FUZZ)
        return()
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    set_property(GLOBAL APPEND PROPERTY VESKAL_FUZZ_TARGETS ${name})
endfunction()

# veskal_bench(name SOURCES a.cpp LIBS dep...)
function(veskal_bench name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    if(NOT VESKAL_BENCH)
        return()
    endif()
    add_executable(${name} ${ARG_SOURCES})
    # Their shared helpers are in bench/support.
    target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}")
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
endfunction()
