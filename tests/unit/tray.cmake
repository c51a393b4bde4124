# The tray icon, the desktop helpers and the message dialogs, on Qt's offscreen platform.
tunewisp_add_unit_test(tray_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tray/TrayIconTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tray/DesktopTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tray/DialogsTest.cpp
  LIBS tunewisp_platform)
