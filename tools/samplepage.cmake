# mosaic-samplepage: the built-in sample page as CUPS raster (the README's first command
# prints it through the filter).
add_executable(mosaic-samplepage ${CMAKE_CURRENT_LIST_DIR}/samplepage/main.cpp)
target_link_libraries(mosaic-samplepage PRIVATE mosaic_samplepage mosaic_cups m)
