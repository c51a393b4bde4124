# The tray icon, the desktop helpers and the message dialogs, on Qt's offscreen platform.
tunewisp_add_unit_test(tray_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TrayIconTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/DesktopTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/DialogsTest.cpp
  LIBS tunewisp_platform)

# The settings file.
tunewisp_add_unit_test(platform_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SettingsTest.cpp
  LIBS tunewisp_platform)
