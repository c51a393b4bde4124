# bench_http: `TWinHttp`'s GetString against a bare libcurl easy handle over loopback.
add_executable(bench_http
  ${CMAKE_CURRENT_LIST_DIR}/net/bench_http.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../tests/unit/net/LoopbackServer.cpp)
target_include_directories(bench_http PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tests/unit/net)
target_link_libraries(bench_http PRIVATE tunewisp_net tunewisp_curl)
