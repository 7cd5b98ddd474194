# Arbitrary expression trees over a fixture row through the evaluator.
if(TARGET df_engine)
  df_fuzzer(eval_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/eval_fuzz.cc LIBS df_engine)
endif()
