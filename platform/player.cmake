# The GStreamer player, the elements it may use, and its stored settings.
target_sources(tunewisp_platform PRIVATE
  ControlData.h ControlData.cpp
  GstPlayer.h GstPlayer.cpp
  GstPlayerPlugins.h GstPlayerPlugins.cpp)
