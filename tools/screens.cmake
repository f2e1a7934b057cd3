# Halftone screen generator: mosaic_screengen writes resources/KARVEL*_Mac.bin; the library
# lets the tests regenerate the screens and compare them with the committed files.
add_library(mosaic_screengen_lib STATIC ${CMAKE_CURRENT_LIST_DIR}/screengen/ScreenGen.cpp)
target_include_directories(mosaic_screengen_lib PUBLIC ${PROJECT_SOURCE_DIR})
add_executable(mosaic_screengen ${CMAKE_CURRENT_LIST_DIR}/screengen/main.cpp)
target_link_libraries(mosaic_screengen PRIVATE mosaic_screengen_lib)

# mosaic_screenrender: flat tints and overprints through the built-in screens, as PNG files.
find_package(PNG)
if(PNG_FOUND)
  add_executable(mosaic_screenrender ${CMAKE_CURRENT_LIST_DIR}/screengen/render.cpp)
  target_link_libraries(mosaic_screenrender PRIVATE mosaic_halftone PNG::PNG)
endif()
