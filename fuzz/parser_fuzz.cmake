# Arbitrary statement text through the parser and the tree dump.
if(TARGET df_sql)
  df_fuzzer(parser_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/parser_fuzz.cc LIBS df_sql)
endif()
