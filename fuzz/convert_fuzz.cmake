# Arbitrary bytes through the conversions into application buffers and into
# parameters.
df_fuzzer(convert_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/convert_fuzz.cc LIBS df_values)
