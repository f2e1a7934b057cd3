# mosaic-inspect: dumps, verifies and renders printer streams (JBIG-KIT decodes, libpng draws).
find_library(JBIGKIT_LIB jbig)
find_package(PNG)
if(JBIGKIT_LIB AND PNG_FOUND)
  add_library(mosaic_inspect_lib STATIC
    ${CMAKE_CURRENT_LIST_DIR}/inspect/StreamReader.cpp
    ${CMAKE_CURRENT_LIST_DIR}/inspect/BandDecoder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/inspect/PayloadCheck.cpp
    ${CMAKE_CURRENT_LIST_DIR}/inspect/PngWriter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/inspect/PageRenderer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/inspect/StreamDump.cpp)
  target_include_directories(mosaic_inspect_lib PUBLIC ${PROJECT_SOURCE_DIR})
  # Only the record layouts and code tables of the pipeline, so the inspector builds without the
# colour and screen resources.
target_link_libraries(mosaic_inspect_lib PUBLIC mosaic_records ${JBIGKIT_LIB} PNG::PNG)
  add_executable(mosaic-inspect ${CMAKE_CURRENT_LIST_DIR}/inspect/main.cpp)
  target_link_libraries(mosaic-inspect PRIVATE mosaic_inspect_lib)
else()
  message(WARNING "mosaic-inspect needs libjbig-dev and libpng-dev (tools/install-deps.sh installs them)")
endif()
