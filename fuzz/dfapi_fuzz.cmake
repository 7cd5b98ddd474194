# The record engine over damaged files: the input is split into a file list,
# a .DAT, a .TAG, an index file and a collating file, written to a temporary
# folder, opened and read.
df_fuzzer(dfapi_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/dfapi_fuzz.cc LIBS df_dfapi_core)
