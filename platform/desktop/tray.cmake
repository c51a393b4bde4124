# The tray icon and the desktop's window hints.
target_sources(tunewisp_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/TrayIcon.h
  ${CMAKE_CURRENT_LIST_DIR}/TrayIcon.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Desktop.h
  ${CMAKE_CURRENT_LIST_DIR}/Desktop.cpp)
