# Small pieces of our layer: the settings file and the redaction of credentials.
tunewisp_add_unit_test(platform_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/platform/RedactTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/platform/SettingsTest.cpp
  LIBS tunewisp_platform)
