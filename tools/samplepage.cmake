# mosaic-samplepage: the built-in sample page as CUPS raster (the README's first command
# prints it through the filter).
add_library(mosaic_samplepage_lib STATIC ${CMAKE_CURRENT_LIST_DIR}/samplepage/SamplePage.cpp)
target_include_directories(mosaic_samplepage_lib PUBLIC ${PROJECT_SOURCE_DIR})
add_executable(mosaic-samplepage ${CMAKE_CURRENT_LIST_DIR}/samplepage/main.cpp)
target_link_libraries(mosaic-samplepage PRIVATE mosaic_samplepage_lib mosaic_cups m)
