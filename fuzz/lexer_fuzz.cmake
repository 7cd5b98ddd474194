# Arbitrary bytes through the lexer's token, expectation, escape-clause and
# numeric-literal operations.
if(TARGET df_sql)
  df_fuzzer(lexer_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/lexer_fuzz.cc LIBS df_sql)
endif()
