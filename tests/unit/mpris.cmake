tunewisp_add_unit_test(mpris_tests
  SOURCES unit/mpris/MprisBridgeTest.cpp unit/mpris/SessionPlatformTest.cpp unit/mpris/MprisCoverFileTest.cpp
  LIBS tunewisp_app)
target_include_directories(mpris_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/unit/app)
