# The GStreamer player and its stored settings.
target_sources(tunewisp_platform PRIVATE
  ControlData.h ControlData.cpp
  GstPlayer.h GstPlayer.cpp)
