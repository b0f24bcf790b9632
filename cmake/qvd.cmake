# Small helpers shared by every folder's CMakeLists.txt.

# qvd_library(NAME src...): one static library per source folder.
function(qvd_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
endfunction()

# qvd_discover(TARGET LIST PREFIX FILTER ENV LABELS [PROPS]): TARGET's tests (those FILTER
# selects, every one for "") discovered under PREFIX, each with the variables of the list
# ENV, the labels of the list LABELS and the further properties PROPS ("NAME VALUE ..."). The properties are set by a file of the test directory
# of our own, from the discovered names (the variable LIST, unique in the directory):
# lists given to gtest_discover_tests' PROPERTIES lose all but their first element.
function(qvd_discover name list prefix filter env labels)
  set(args DISCOVERY_TIMEOUT 60 TEST_LIST ${list})
  if(prefix)
    list(APPEND args TEST_PREFIX "${prefix}")
  endif()
  if(filter)
    list(APPEND args TEST_FILTER "${filter}")
  endif()
  gtest_discover_tests(${name} ${args})
  set(file "${CMAKE_CURRENT_BINARY_DIR}/${list}_properties.cmake")
  set(props "ENVIRONMENT [==[${env}]==]")
  if(labels)
    string(APPEND props " LABELS [==[${labels}]==]")
  endif()
  if(ARGN)
    string(APPEND props " ${ARGN}")
  endif()
  file(WRITE "${file}" "if(NOT \"\${${list}}\" STREQUAL \"\")\n"
    "  set_tests_properties(\${${list}} PROPERTIES ${props})\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${file}")
endfunction()

# qvd_test(NAME SOURCES a.cpp b.cpp LIBS x y): a GoogleTest program whose tests are
# discovered one by one, so that each test runs in a process of its own (the run
# time keeps process-wide state that a test may leave behind). PREFIX goes before each
# test's name (the same sources built twice, for the two database back ends).
#
# In the wire build (QVD_DB_WIRE) every test program learns the database server program
# and the client's product tree (tests/peers/wire_env.h), and the programs of the suites
# that run over the wire (qvd_wire_protocol below) are registered once more per protocol.
function(qvd_test name)
  cmake_parse_arguments(T "" "PREFIX" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  set(env "ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1")
  if(NOT QVD_DB_WIRE)
    qvd_discover(${name} ${name}_tests "${T_PREFIX}" "" "${env}" "")
    qvd_pg_suite(${name} "${T_PREFIX}" "${env}")
    return()
  endif()
  target_compile_definitions(${name} PRIVATE QVD_DB_WIRE=1
    QVD_TESSARON_SERVER="$<TARGET_FILE:tessaron_server>" QVD_TESSARON_TREE="${CMAKE_BINARY_DIR}")
  add_dependencies(${name} tessaron_server gls_data gls_cvofiles dbclient_msgfiles esql_pamfiles)
  # What the other transports' servers and clients need (tests/peers/wire_transports.h,
  # which every program that includes wire_env.h sees).
  target_compile_definitions(${name} PRIVATE QVD_CSM_MAC_PATH="$<TARGET_FILE:qvdcsm_mac>"
    QVD_SSLCA_DIR="${CMAKE_BINARY_DIR}/tests/dbclient/net/sslca")
  add_dependencies(${name} qvdcsm_mac wqk7ssl dbnet_sslca)
  qvd_pg_suite(${name} "${T_PREFIX}" "${env}")
  qvd_wire_suite_filter(${name} "" suite representative)
  get_property(protocols GLOBAL PROPERTY QVD_WIRE_PROTOCOLS)
  if(T_PREFIX OR NOT suite OR NOT protocols)
    qvd_discover(${name} ${name}_tests "${T_PREFIX}" "" "${env}" "")
    return()
  endif()
  # The default protocol's tests are the program's own, labelled; every other protocol
  # registers them again under its label as prefix. The representative cases get both
  # labels, the rest the second one.
  set(own_done FALSE)
  foreach(entry IN LISTS protocols)
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 protocol)
    list(GET entry 1 label)
    list(GET entry 2 all_label)
    list(SUBLIST entry 3 -1 extra_env)
    set(prefix "${label}.")
    set(penv "${env};QVD_TEST_PROTOCOL=${protocol}")
    if(extra_env)
      list(APPEND penv ${extra_env})
    endif()
    qvd_wire_suite_filter(${name} "${protocol}" suite representative)
    # The other protocols' cases outside the representative set are labelled extended
    # too, which the dev test preset (CI's run) leaves out: `ctest -L ..._all` runs them.
    set(rest_labels "${all_label};extended")
    if(protocol STREQUAL "onsoctcp")
      set(prefix "")
      set(own_done TRUE)
      set(rest_labels "${all_label}")
    endif()
    if(representative)
      qvd_discover(${name} ${name}_${label} "${prefix}" "${representative}" "${penv}" "${label};${all_label}")
      qvd_discover(${name} ${name}_${label}_rest "${prefix}" "-${representative}" "${penv}" "${rest_labels}")
    else()
      qvd_discover(${name} ${name}_${label} "${prefix}" "" "${penv}" "${rest_labels}")
    endif()
  endforeach()
  if(NOT own_done)
    qvd_discover(${name} ${name}_tests "" "" "${env}" "")
  endif()
endfunction()

# The suites that run over the wire: the test programs of these folders of tests/ (the
# database layer, the utility layer, the object model, the examples end to end, and the
# engines under load), and among them the representative cases, a gtest filter per
# program: transactions, rows, cursors and result lists, large objects, breaks.
set(QVD_WIRE_SUITE_DIRS dbi dbutil cvm am bsm acs mgrs e2e load)
set(QVD_WIRE_REPRESENTATIVE
  "dbt_test=Dbt.*"
  "dbcv_test=*"
  "dbq_test=DbqTest.*:DbqNamesTest.*"
  "dbad_test=DbadLists.*:Dbad.blobs*"
  "dbat_test=*"
  "project_test=ProjectTest.*"
  "dbwire_test=DbBreak.*"
  # Eight engines on one server at once over shared memory, besides the default transport.
  "onipcshm:load_test=Load.eight_engines_on_one_database_serve_their_clients_at_once")

# qvd_wire_suite_filter(TARGET PROTOCOL SUITE_VAR FILTER_VAR): whether the program of the
# current folder is one of the suites, and its representative filter over PROTOCOL (""
# for none): the entries "TARGET=FILTER" of every protocol and "PROTOCOL:TARGET=FILTER".
function(qvd_wire_suite_filter name protocol suite_var filter_var)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  set(suite FALSE)
  if(rel IN_LIST QVD_WIRE_SUITE_DIRS)
    set(suite TRUE)
  endif()
  set(filter "")
  foreach(entry IN LISTS QVD_WIRE_REPRESENTATIVE)
    string(FIND "${entry}" "=" eq)
    string(SUBSTRING "${entry}" 0 ${eq} target)
    math(EXPR eq "${eq} + 1")
    string(SUBSTRING "${entry}" ${eq} -1 f)
    string(FIND "${target}" ":" colon)
    if(colon GREATER -1)
      string(SUBSTRING "${target}" 0 ${colon} for)
      math(EXPR colon "${colon} + 1")
      string(SUBSTRING "${target}" ${colon} -1 target)
      if(NOT for STREQUAL protocol)
        continue()
      endif()
    endif()
    if(target STREQUAL name)
      if(filter)
        set(filter "${filter}:${f}")
      else()
        set(filter "${f}")
      endif()
    endif()
  endforeach()
  set(${suite_var} ${suite} PARENT_SCOPE)
  set(${filter_var} "${filter}" PARENT_SCOPE)
endfunction()

# qvd_pg_suite(TARGET PREFIX ENV): the suites' programs registered once more with the
# PostgreSQL store (through the test's own network server over loopback TCP in the wire
# build, on the executor in-process otherwise) test the database layer and the object
# model on it: the tests are named "pg.NAME", labelled `pg`, and
# need the fixture `pg_cluster` (one private cluster per CTest run, tests/CMakeLists.txt);
# each test process gets a database of its own in it (tests/peers/pg_store_env.cpp).
# QVD_PG_SUITE_EXCLUDE holds a gtest filter per program of the cases that cannot run there.
set(QVD_PG_STATE "${CMAKE_BINARY_DIR}/pg_cluster.state")
function(qvd_pg_suite name prefix env)
  qvd_wire_suite_filter(${name} "" suite representative)
  # The Oracle build's programs run on the Oracle stand-in, whatever the store.
  if(prefix OR NOT suite OR name MATCHES "oracle|_ora_")
    return()
  endif()
  target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/peers/pg_store_env.cpp)
  target_link_libraries(${name} PRIVATE tessaron)
  set(filter "")
  foreach(entry IN LISTS QVD_PG_SUITE_EXCLUDE)
    string(FIND "${entry}" "=" eq)
    string(SUBSTRING "${entry}" 0 ${eq} target)
    math(EXPR eq "${eq} + 1")
    string(SUBSTRING "${entry}" ${eq} -1 f)
    if(target STREQUAL name)
      set(filter "-${f}")
    endif()
  endforeach()
  # The representative cases (those of the wire suites) are labelled `pg` and run by
  # default; the rest only with the label `pg_all`, which also takes the first ones.
  set(penv "${env};QVD_TEST_PG_STATE=${QVD_PG_STATE}")
  set(fixture "FIXTURES_REQUIRED pg_cluster")
  if(representative)
    set(keep "${representative}")
    set(rest "*-${representative}")
    if(filter)
      string(REPLACE "-" "" excluded "${filter}")
      set(keep "${keep}-${excluded}")
      set(rest "${rest}:${excluded}")
    endif()
    qvd_discover(${name} ${name}_pg "pg." "${keep}" "${penv}" "pg;pg_all" "${fixture}")
    qvd_discover(${name} ${name}_pg_rest "pg." "${rest}" "${penv}" "pg_all;extended" "${fixture}")
  else()
    qvd_discover(${name} ${name}_pg "pg." "${filter}" "${penv}" "pg_all;extended" "${fixture}")
  endif()
endfunction()
# The cases of the SQLite store's own behaviour, one filter per program:
# - the file-size limit test fills the SQLite file itself;
# - the lock-wait tests of a start (DbtLockWait) and the writer-lock tests of the engines
#   hold or wait for the SQLite store's one writer lock, which PostgreSQL does not have
#   (there writers of different rows do not wait for each other);
# - the plan test reads SQLite's plan wording;
# - the bad-input test compares dumps of the SQLite file made by the sqlite3 command.
set(QVD_PG_SUITE_EXCLUDE
  "hostile_test=FileSizeLimit.*"
  "dbt_test=DbtLockWait.*"
  "dbq_test=DbqAssemblyTest.lookups_by_owner_and_one_more_column_use_an_index_of_both"
  "load_test=Load.bad_input_from_a_client_is_refused_and_changes_nothing"
  "project_tx_test=ProjectTx.an_engine_waiting_for_the_writer_lock_serves_its_other_clients:ProjectTx.with_three_engines_an_open_transaction_holds_the_others_no_longer_than_the_lock_wait")

# qvd_wire_protocol(PROTOCOL LABEL ALL_LABEL [VAR=VALUE...]): the suites' tests (in the
# wire build) run with QVD_TEST_PROTOCOL=PROTOCOL and the variables given, the
# representative cases labelled LABEL and ALL_LABEL, the others ALL_LABEL:
# `ctest -L wire_soctcp`. Call it before the test folders are added.
function(qvd_wire_protocol protocol label all_label)
  string(REPLACE ";" "|" vars "${ARGN}")
  set_property(GLOBAL APPEND PROPERTY QVD_WIRE_PROTOCOLS "${protocol}|${label}|${all_label}|${vars}")
endfunction()

# qvd_dizidu_library(NAME SOURCE OUTPUT): assembles a DIzidu assembly text at build time
# into the object library OUTPUT; the target NAME_ao builds it with ALL.
function(qvd_dizidu_library name source output)
  get_filename_component(dir ${output} DIRECTORY)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND qvd_asm_main -o ${output} ${source}
    DEPENDS qvd_asm_main ${source}
    COMMENT "Assembling ${source}")
  add_custom_target(${name}_ao ALL DEPENDS ${output})
endfunction()

# qvd_test_modules(TARGET MODULE...): the test program TARGET loads the stand-in DIzidu
# modules MODULE... (platform/MODULE, assembled by qvd_dizidu_library): each one's object
# library is QVD_<MODULE>_AO, and TARGET is built after it.
function(qvd_test_modules target)
  foreach(m ${ARGN})
    string(TOUPPER ${m} up)
    target_compile_definitions(${target} PRIVATE QVD_${up}_AO="${CMAKE_BINARY_DIR}/platform/${m}/${m}.ao")
    add_dependencies(${target} ${m}_ao)
  endforeach()
endfunction()

# QVD_DB_WIRE: `engine` reaches its database only through its own client (the run time
# dbclient/esql over dbclient/net) and a tessaron_server; without it, the embedded-SQL
# calls run in-process on the stand-in's executor (tessaron_inproc). The test suites of
# the database layer and the object model follow the choice (tests/peers/wire_env.h).
option(QVD_DB_WIRE "engine on its own client, over the wire to tessaron_server" ON)
