# cmake [-DSCDOC=scdoc] -DINPUT=file -DOUTPUT=file.gz -P Gzipped.cmake
# Writes the input (with SCDOC: the roff that scdoc makes of it, as man pages are) compressed,
# without a time stamp in the gzip header, as Debian installs documentation.
if(SCDOC)
    set(first COMMAND "${SCDOC}" INPUT_FILE "${INPUT}")
else()
    set(first COMMAND "${CMAKE_COMMAND}" -E cat "${INPUT}")
endif()
execute_process(${first}
                COMMAND gzip -9nc OUTPUT_FILE "${OUTPUT}.new"
                RESULTS_VARIABLE statuses)
if(NOT statuses STREQUAL "0;0")
    file(REMOVE "${OUTPUT}.new")
    message(FATAL_ERROR "could not turn ${INPUT} into ${OUTPUT}: ${statuses}")
endif()
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
