tunewisp_add_unit_test(mpris_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MprisBridgeTest.cpp ${CMAKE_CURRENT_LIST_DIR}/SessionPlatformTest.cpp ${CMAKE_CURRENT_LIST_DIR}/MprisCoverFileTest.cpp
  LIBS tunewisp_app)
target_include_directories(mpris_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/unit/app)
