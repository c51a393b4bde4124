# bench_mapwatch starts a program and reports when its 120 x 120 window is mapped;
# bench_minimal_window is the start-up baseline (one loopback GET, then a 120 x 120 window).
add_executable(bench_mapwatch ${CMAKE_CURRENT_LIST_DIR}/mapwatch.cpp)
target_link_libraries(bench_mapwatch PRIVATE PkgConfig::XCB)
add_executable(bench_minimal_window ${CMAKE_CURRENT_LIST_DIR}/minimal.cpp)
target_link_libraries(bench_minimal_window PRIVATE Qt6::Widgets PkgConfig::CURL)
