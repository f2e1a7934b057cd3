# Printer profile generator: mosaic_profilegen writes resources/Printer_Profile.icc; the library lets
# the tests regenerate the profile and compare it with the committed file.
add_library(mosaic_profilegen_lib STATIC
  ${CMAKE_CURRENT_LIST_DIR}/profilegen/GamutRim.cpp
  ${CMAKE_CURRENT_LIST_DIR}/profilegen/PerceptualMapping.cpp
  ${CMAKE_CURRENT_LIST_DIR}/profilegen/PrinterModel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/profilegen/ProfileBuilder.cpp)
target_include_directories(mosaic_profilegen_lib PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(mosaic_profilegen_lib PUBLIC PkgConfig::LCMS2 Threads::Threads)
add_executable(mosaic_profilegen ${CMAKE_CURRENT_LIST_DIR}/profilegen/main.cpp)
target_link_libraries(mosaic_profilegen PRIVATE mosaic_profilegen_lib)
