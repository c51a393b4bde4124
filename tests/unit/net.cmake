# The HTTP client: the component against a fake transport, the libcurl transport against a
# loopback server.
tunewisp_add_unit_test(net_winhttp_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/net/utWinHttpTest.cpp
  LIBS tunewisp_net)
tunewisp_add_unit_test(net_curl_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/net/CurlTransportTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/net/LoopbackServer.cpp
  LIBS tunewisp_net)
