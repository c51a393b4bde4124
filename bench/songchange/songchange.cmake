# bench_songchange: the window's song change (real GStreamer player, real libcurl transport,
# the song service on loopback) against a bare playbin given the same media address.
add_executable(bench_songchange ${CMAKE_CURRENT_LIST_DIR}/bench_songchange.cpp)
target_link_libraries(bench_songchange PRIVATE tunewisp_app PkgConfig::GST)
