# The GStreamer player, the elements it may use, and its stored settings.
target_sources(tunewisp_platform PRIVATE
  AudioFilter.h AudioFilter.cpp
  AudioSettings.h AudioSettings.cpp
  Crossfade.h
  ControlData.h ControlData.cpp
  GstPlayer.h GstPlayer.cpp
  GstPlayerPlugins.h GstPlayerPlugins.cpp
  SongGain.h)
