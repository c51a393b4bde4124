# Whether the network is metered, from the desktop: NetworkManager over D-Bus, else Qt's
# QNetworkInformation (Qt6Network is found by the platform's CMakeLists.txt).
target_sources(tunewisp_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/NetworkState.h
  ${CMAKE_CURRENT_LIST_DIR}/DesktopNetworkState.h
  ${CMAKE_CURRENT_LIST_DIR}/DesktopNetworkState.cpp)
target_link_libraries(tunewisp_platform PRIVATE Qt6::Network Qt6::DBus)
