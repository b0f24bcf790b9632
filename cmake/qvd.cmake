# Small helpers shared by every folder's CMakeLists.txt.

# qvd_library(NAME src...): one static library per source folder.
function(qvd_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
endfunction()

# qvd_test(NAME SOURCES a.cpp b.cpp LIBS x y): a GoogleTest program whose tests are
# discovered one by one, so that each test runs in a process of its own (the run
# time keeps process-wide state that a test may leave behind). PREFIX goes before each
# test's name (the same sources built twice, for the two database back ends).
function(qvd_test name)
  cmake_parse_arguments(T "" "PREFIX" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_PREFIX "${T_PREFIX}"
    PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1")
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
