# The tray icon and the desktop helpers, on Qt's offscreen platform.
tunewisp_add_unit_test(tray_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tray/TrayIconTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tray/DesktopTest.cpp
  LIBS tunewisp_platform)
