# bench_folder: the music folder source's first song and peak RSS on one library; bench/run.py
# runs it on a generated 20,000-file library and on a 10-file one.
add_executable(bench_folder ${CMAKE_CURRENT_LIST_DIR}/bench_folder.cpp)
target_link_libraries(bench_folder PRIVATE tunewisp_sources)
