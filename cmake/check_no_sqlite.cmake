# cmake -DPROGRAM=path -P check_no_sqlite.cmake: fails when the program links SQLite (a
# shared library it needs, or SQLite's functions linked in) or the stand-in server's
# executor or in-process run time (their symbols).
if(NOT EXISTS "${PROGRAM}")
  message(FATAL_ERROR "no program ${PROGRAM}")
endif()
execute_process(COMMAND ldd "${PROGRAM}" OUTPUT_VARIABLE needed RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ldd ${PROGRAM} failed")
endif()
if(needed MATCHES "sqlite")
  message(FATAL_ERROR "${PROGRAM} needs a SQLite library:\n${needed}")
endif()
# The symbols, filtered by grep in the pipe (the program's table is large): SQLite's
# functions, the executor's namespace (mangled "8tessaron") and its test hooks.
execute_process(COMMAND nm "${PROGRAM}" COMMAND grep -E "sqlite3_|8tessaron|Tsr_hook|Tsr_stmt_count"
  OUTPUT_VARIABLE found RESULT_VARIABLE rc)
if(found)
  string(REGEX MATCHALL "[^\n]+" lines "${found}")
  list(LENGTH lines n)
  list(SUBLIST lines 0 5 some)
  string(REPLACE ";" "\n" some "${some}")
  message(FATAL_ERROR "${PROGRAM} holds ${n} symbols of SQLite or the stand-in server, e.g.\n${some}")
endif()
message(STATUS "${PROGRAM}: no SQLite, no stand-in server")
