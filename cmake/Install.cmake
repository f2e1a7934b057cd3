# Installation where CUPS looks: the filters (raster and command) into its filter folder (root-owned, 0755, or
# cupsd refuses to run it), the PPD into its model folder (so lpinfo -m lists it and
# lpadmin -m mosaicPrint.ppd works), mosaic-inspect into bin, the manual pages under the
# prefix, where man finds them. The CUPS folders are absolute on purpose: CUPS does not search
# the install prefix. DESTDIR still applies for packaging.
include(GNUInstallDirs)
find_program(MOSAIC_CUPS_CONFIG cups-config)
set(_serverbin /usr/lib/cups)
set(_datadir /usr/share/cups)
if(MOSAIC_CUPS_CONFIG)
  execute_process(COMMAND ${MOSAIC_CUPS_CONFIG} --serverbin OUTPUT_VARIABLE _serverbin OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${MOSAIC_CUPS_CONFIG} --datadir OUTPUT_VARIABLE _datadir OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
set(MOSAIC_CUPS_FILTER_DIR "${_serverbin}/filter" CACHE PATH "CUPS filter folder")
set(MOSAIC_CUPS_MODEL_DIR "${_datadir}/model" CACHE PATH "CUPS PPD model folder")

set(_exec_permissions OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
if(TARGET mosaicPrint)
  install(TARGETS mosaicPrint mosaicCommand RUNTIME DESTINATION ${MOSAIC_CUPS_FILTER_DIR} PERMISSIONS ${_exec_permissions})
  install(FILES ${PROJECT_SOURCE_DIR}/man/mosaicPrint.8 DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/ppd/mosaicPrint.ppd DESTINATION ${MOSAIC_CUPS_MODEL_DIR}
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
if(TARGET mosaic-inspect)
  install(TARGETS mosaic-inspect RUNTIME DESTINATION bin PERMISSIONS ${_exec_permissions})
  install(FILES ${PROJECT_SOURCE_DIR}/man/mosaic-inspect.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
# A filter installed by an ordinary user would be refused by cupsd; say so at install time.
install(CODE "
  if(NOT \"\$ENV{DESTDIR}\" AND EXISTS \"${MOSAIC_CUPS_FILTER_DIR}/mosaicPrint\")
    execute_process(COMMAND id -u OUTPUT_VARIABLE _uid OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT _uid STREQUAL \"0\")
      message(WARNING \"mosaicPrint was not installed by root; cupsd only runs root-owned filters\")
    endif()
  endif()")
