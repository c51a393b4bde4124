# The desktop's notifications (org.freedesktop.Notifications over D-Bus) and when they are shown.
find_package(Qt6 REQUIRED COMPONENTS DBus)
target_sources(tunewisp_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/NotifySetting.h
  ${CMAKE_CURRENT_LIST_DIR}/NotifySetting.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NotificationServer.h
  ${CMAKE_CURRENT_LIST_DIR}/DBusNotificationServer.h
  ${CMAKE_CURRENT_LIST_DIR}/DBusNotificationServer.cpp)
target_link_libraries(tunewisp_platform PUBLIC Qt6::DBus)
