# mosaic-inspect: dumps, verifies and renders printer streams (the inspect library does the work).
add_executable(mosaic-inspect ${CMAKE_CURRENT_LIST_DIR}/inspect/main.cpp)
target_link_libraries(mosaic-inspect PRIVATE mosaic_inspect)
