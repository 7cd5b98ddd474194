# Arbitrary bytes through every text conversion of values/.
df_fuzzer(values_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/values_fuzz.cc LIBS df_values)
