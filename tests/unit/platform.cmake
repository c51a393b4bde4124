# Small pieces of our layer: the settings file and the redaction of credentials.
tunewisp_add_unit_test(platform_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/platform/RedactTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/platform/SettingsTest.cpp
  LIBS tunewisp_platform)
# The title over the picture: outline, plain text, what a step repaints, clicks on its band.
tunewisp_add_unit_test(title_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/platform/TitleTest.cpp
  LIBS tunewisp_platform)
