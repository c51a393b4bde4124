# bench_minimal_tray: a minimal Qt Widgets program with a 120 x 120 window and a tray icon,
# the memory baseline of the playing figures (measured by bench/run.py).
add_executable(bench_minimal_tray ${CMAKE_CURRENT_LIST_DIR}/minimal_tray.cpp)
target_link_libraries(bench_minimal_tray PRIVATE Qt6::Widgets)
