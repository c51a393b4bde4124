# Whether the network is metered, from NetworkManager over D-Bus.
target_sources(tunewisp_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/NetworkState.h
  ${CMAKE_CURRENT_LIST_DIR}/DesktopNetworkState.h
  ${CMAKE_CURRENT_LIST_DIR}/DesktopNetworkState.cpp)
target_link_libraries(tunewisp_platform PUBLIC Qt6::DBus)
