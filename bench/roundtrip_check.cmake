# A small generated project in both layouts must load and save back to the same bytes,
# also after every table has been laid out: it holds every record type with links between
# them, as a user's file does.
# Run as: cmake -DBENCH=<tovrax_bench> -DWORK=<folder> -P roundtrip_check.cmake
file(MAKE_DIRECTORY "${WORK}")
foreach(name small.tovrax small.tovr)
    set(in "${WORK}/${name}")
    set(out "${WORK}/again_${name}")
    execute_process(COMMAND "${BENCH}" generate "${in}" --routes 2 --trains 40 --stations 9 --diagrams 3
                    RESULT_VARIABLE rc OUTPUT_QUIET)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "generate ${name} failed: ${rc}")
    endif()
    execute_process(COMMAND "${BENCH}" roundtrip "${in}" "${out}" RESULT_VARIABLE rc OUTPUT_QUIET)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "roundtrip ${name} failed: ${rc}")
    endif()
    execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${in}" "${out}" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "load and save of ${name} changed its bytes")
    endif()
    # Looking at every table before saving changes nothing either.
    set(laid_out "${WORK}/laid_out_${name}")
    execute_process(COMMAND "${BENCH}" fixpoint "${in}" "${laid_out}" RESULT_VARIABLE rc OUTPUT_QUIET)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "fixpoint ${name} failed: ${rc}")
    endif()
    execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${in}" "${laid_out}" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "laying out the tables of ${name} and saving changed its bytes")
    endif()
endforeach()
