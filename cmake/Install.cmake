# What `cmake --install` puts under the prefix:
#   lib/dfodbc/       the driver (libdfodbc.so) and the record engine's
#                     libraries beside it, where the driver looks for them
#   bin/dftool        the command-line tool
#   share/doc/dfodbc/ the README files and the configuration reference
#   share/dfodbc/odbcinst.ini  a template registering the installed driver:
#                     odbcinst -i -d -f <prefix>/share/dfodbc/odbcinst.ini
include(GNUInstallDirs)
set(DF_DRIVER_NAME "DataFlex Driver (32 Bit)")
set(DF_INSTALL_DRIVERDIR ${CMAKE_INSTALL_LIBDIR}/dfodbc)
set(DF_INSTALLED_DRIVER ${CMAKE_INSTALL_PREFIX}/${DF_INSTALL_DRIVERDIR}/libdfodbc.so)

foreach(lib dfodbc ztdac2 ztdac)
  if(TARGET ${lib})
    set_target_properties(${lib} PROPERTIES VERSION ${PROJECT_VERSION}
                                            SOVERSION ${PROJECT_VERSION_MAJOR})
    install(TARGETS ${lib} LIBRARY DESTINATION ${DF_INSTALL_DRIVERDIR})
  endif()
endforeach()
if(TARGET dftool)
  install(TARGETS dftool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES docs/configuration.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES docs/tables.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES docs/text-order.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES dfapi/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME record-engine.md)
install(FILES dfapi/writer/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}
        RENAME table-definitions.md)

# The template names the driver where the prefix puts it; a later
# `cmake --install --prefix` elsewhere rewrites it at install time.
install(CODE "
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")
  set(DF_DRIVER_NAME \"${DF_DRIVER_NAME}\")
  set(DF_INSTALLED_DRIVER \"\${CMAKE_INSTALL_PREFIX}/${DF_INSTALL_DRIVERDIR}/libdfodbc.so\")
  configure_file(\"${CMAKE_CURRENT_LIST_DIR}/odbcinst.ini.in\"
                 \"${CMAKE_BINARY_DIR}/install/odbcinst.ini\" @ONLY)
  file(INSTALL \"${CMAKE_BINARY_DIR}/install/odbcinst.ini\"
       DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/dfodbc\")
")
