# Process start to the first buffer at the audio sink: the firstbuffer tracer (a GStreamer
# plugin loaded through GST_TRACERS) times the program and bench_first_sound, its baseline
# (one loopback GET, then a bare playbin on the address it got).
add_library(gstfirstbuffer MODULE ${CMAKE_CURRENT_LIST_DIR}/firstbuffer_tracer.cpp)
target_link_libraries(gstfirstbuffer PRIVATE PkgConfig::GST)
set_target_properties(gstfirstbuffer PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/gst-plugins)
add_executable(bench_first_sound ${CMAKE_CURRENT_LIST_DIR}/first_sound.cpp)
target_link_libraries(bench_first_sound PRIVATE PkgConfig::GST PkgConfig::CURL)
