# Every table of a small generated project, exported as CSV and imported back with
# deletion, must give back its trains with their times and leave the other tables as they
# were (tovrax_bench csv checks both and fails otherwise).
# Run as: cmake -DBENCH=<tovrax_bench> -DWORK=<folder> -P csv_check.cmake
file(MAKE_DIRECTORY "${WORK}")
set(in "${WORK}/small.tovrax")
execute_process(COMMAND "${BENCH}" generate "${in}" --routes 2 --trains 40 --stations 9 --diagrams 3
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "generate failed: ${rc}")
endif()
execute_process(COMMAND "${BENCH}" csv "${in}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the CSV round trip failed: ${rc}\n${out}${err}")
endif()
