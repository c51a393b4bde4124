# bench_marquee: one step of the title (the label over the picture) against Qt's own QLabel
# moved over a painted cover, in CPU time per step on the desktop it is given.
find_package(Qt6 REQUIRED COMPONENTS Test)
add_executable(bench_marquee ${CMAKE_CURRENT_LIST_DIR}/bench_marquee.cpp)
target_link_libraries(bench_marquee PRIVATE tunewisp_platform Qt6::Widgets Qt6::Test)
