# Runs veskal_check_layers on a small project of interface libraries low < mid < high (with
# `lang` beside them), wired as CASE says, and expects the configure to fail with the check's
# message exactly when a layer links a later one.
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -P LayerCheckTest.cmake

cmake_minimum_required(VERSION 3.25)

set(cases
    "ordered|low|mid:low|high:mid|lang|"
    "direct|low|mid:low high|high|lang|mid links high, which comes after it"
    "through another|low:helper|mid:low|high:mid|helper:high|low links mid, which comes after it"
    "beside|low|mid:low|high:mid lang|lang:mid|lang links low, but stands beside")

set(failures "")
foreach(case ${cases})
    string(REPLACE "|" ";" fields "${case}")
    list(POP_FRONT fields name)
    list(POP_BACK fields expected)
    set(project "${WORK_DIR}/${name}")
    file(REMOVE_RECURSE "${project}")
    set(text "cmake_minimum_required(VERSION 3.25)\nproject(layers NONE)\n")
    string(APPEND text "include(\"${SOURCE_DIR}/cmake/Veskal.cmake\")\n")
    set(libs "")
    foreach(field ${fields})
        string(REPLACE ":" ";" parts "${field}")
        list(POP_FRONT parts lib)
        list(APPEND libs ${lib})
        string(APPEND text "add_library(${lib} INTERFACE)\n")
        string(REPLACE " " ";" links "${parts}")
        foreach(link ${links})
            string(APPEND text "target_link_libraries(${lib} INTERFACE ${link})\n")
        endforeach()
    endforeach()
    # The check needs its BESIDE library in every case.
    if(NOT "lang" IN_LIST libs)
        string(APPEND text "add_library(lang INTERFACE)\n")
    endif()
    string(APPEND text "veskal_check_layers(NAME \"test layers\" ORDER low mid high BESIDE lang)\n")
    file(WRITE "${project}/CMakeLists.txt" "${text}")
    execute_process(COMMAND "${CMAKE_COMMAND}" -S "${project}" -B "${project}/build"
                    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
    string(REGEX REPLACE "[ \n]+" " " said "${out}${err}")
    if(expected STREQUAL "")
        if(NOT result EQUAL 0)
            list(APPEND failures "${name}: the configure failed: ${said}")
        endif()
    elseif(result EQUAL 0)
        list(APPEND failures "${name}: the configure passed")
    elseif(NOT said MATCHES "test layers: ${expected}")
        list(APPEND failures "${name}: failed without \"${expected}\": ${said}")
    endif()
endforeach()
if(failures)
    string(REPLACE ";" "\n" failures "${failures}")
    message(FATAL_ERROR "${failures}")
endif()
