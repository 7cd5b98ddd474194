# Arbitrary bytes as connection strings, with the output string parsed back.
df_fuzzer(connect_string_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/connect_string_fuzz.cc LIBS df_odbc)
