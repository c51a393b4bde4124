# bench_cover: the window's cover decode and draw against QImage::loadFromData + drawImage.
add_executable(bench_cover ${CMAKE_CURRENT_LIST_DIR}/cover/bench_cover.cpp)
target_link_libraries(bench_cover PRIVATE tunewisp_app)
