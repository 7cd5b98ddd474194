# The security file: arbitrary bytes to the XML reader, and to a login and a
# rewrite of a security file holding them.
if(TARGET df_security)
  df_fuzzer(security_xml_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/security_xml_fuzz.cc
            LIBS df_security)
  df_fuzzer(security_file_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/security_file_fuzz.cc
            LIBS df_security)
endif()
