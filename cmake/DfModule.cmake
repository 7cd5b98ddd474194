# Helpers shared by every folder's CMakeLists.txt.

# df_product_warnings(<target>...): the stricter warnings of the product code
# (not its tests): shadowed names and value-changing conversions. GCC only;
# clang's -Wconversion also covers every sign change.
function(df_product_warnings)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    foreach(target ${ARGN})
      target_compile_options(${target} PRIVATE -Wshadow -Wconversion)
    endforeach()
  endif()
endfunction()

# df_module(<name> SOURCES ... [DEPS ...]): static library df_<name>, position
# independent so that it can go into the driver's shared library.
function(df_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS" ${ARGN})
  add_library(df_${name} STATIC ${M_SOURCES})
  target_link_libraries(df_${name} PUBLIC ${M_DEPS})
  df_product_warnings(df_${name})
  set_property(GLOBAL APPEND PROPERTY DF_MODULES df_${name})
endfunction()

# df_test(<name> SOURCES ... [LIBS ...] [LABELS ...]): a GoogleTest binary run
# as one ctest test, linked with the tests' support library (tests/support).
# Tests find the shared sample databases through
# DF_SAMPLES_DIR, the database of the project's sample script through
# DF_SAMPLE_DB and the build tree through DF_BUILD_DIR; GoogleTest writes its
# results (with the skipped tests) to test-results/<binary>.json.
function(df_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} df_test_support GTest::gtest GTest::gtest_main
                                        GTest::gmock Threads::Threads)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "DF_SAMPLES_DIR=${DF_SAMPLES_DIR};DF_SAMPLE_DB=${DF_SAMPLE_DB};DF_BUILD_DIR=${CMAKE_BINARY_DIR};DF_SOURCE_DIR=${CMAKE_SOURCE_DIR};GTEST_OUTPUT=json:${CMAKE_BINARY_DIR}/test-results/;${T_ENV}")
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# df_fuzzer(<name> SOURCES ... [LIBS ...]): with DF_FUZZ a libFuzzer binary
# that ctest runs for DF_FUZZ_SECONDS on a copy of fuzz/corpus/<name>;
# otherwise the same entry point linked with a replayer that feeds it every
# file of the corpus, run as an ordinary test.
function(df_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  set(corpus ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name})
  if(DF_FUZZ)
    add_executable(${name} ${F_SOURCES})
    target_link_libraries(${name} PRIVATE ${F_LIBS} Threads::Threads)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set(work ${CMAKE_BINARY_DIR}/fuzz-work/${name})
    add_test(NAME ${name}
      COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
        sh -c "rm -rf '${work}' && mkdir -p '${work}' && cp -r '${corpus}/.' '${work}/' 2>/dev/null; exec '$<TARGET_FILE:${name}>' -max_total_time=${DF_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 '${work}'")
    set_tests_properties(${name} PROPERTIES TIMEOUT 900 LABELS fuzz)
  else()
    add_executable(${name}_replay ${F_SOURCES} ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cc)
    target_link_libraries(${name}_replay PRIVATE ${F_LIBS} Threads::Threads)
    add_test(NAME ${name}_replay COMMAND ${name}_replay ${corpus})
  endif()
endfunction()
