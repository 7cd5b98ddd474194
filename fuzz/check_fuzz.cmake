# Statement text through parsing, analysis and the record layouts against a
# database read by the record engine, and checked queries evaluated over a
# fixture row. The libFuzzer build makes its own copy of the engine library,
# built with the fuzzer's instrumentation: its sanitizer symbols are those of
# the fuzzer executable that loads it.
if(TARGET df_engine AND TARGET df_sql AND TARGET df_dfapi_writer AND TARGET df_dfapi_core)
  if(DF_FUZZ)
    add_library(check_fuzz_engine SHARED ${CMAKE_SOURCE_DIR}/dfapi/file_limit.cc)
    target_compile_definitions(check_fuzz_engine PRIVATE DF_FILE_LIMIT=4096)
    target_link_libraries(check_fuzz_engine PRIVATE
      "$<LINK_LIBRARY:WHOLE_ARCHIVE,df_dfapi_core>" Threads::Threads)
    target_link_options(check_fuzz_engine PRIVATE
      -Wl,--version-script=${CMAKE_SOURCE_DIR}/dfapi/exports.map)
    set(check_fuzz_engine_dir ${CMAKE_CURRENT_BINARY_DIR}/check_fuzz_engine)
    set_target_properties(check_fuzz_engine PROPERTIES OUTPUT_NAME ztdac2
      LIBRARY_OUTPUT_DIRECTORY ${check_fuzz_engine_dir})
  else()
    set(check_fuzz_engine_dir ${CMAKE_BINARY_DIR}/dfapi)
  endif()
  df_fuzzer(check_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/check_fuzz.cc
            LIBS df_engine df_sql df_dfapi_writer)
  foreach(t check_fuzz check_fuzz_replay)
    if(TARGET ${t})
      target_compile_definitions(${t} PRIVATE DF_FUZZ_ENGINE_DIR="${check_fuzz_engine_dir}")
      if(DF_FUZZ)
        add_dependencies(${t} check_fuzz_engine)
      elseif(TARGET ztdac2)
        add_dependencies(${t} ztdac2)
      endif()
    endif()
  endforeach()
endif()
