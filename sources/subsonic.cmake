# Subsonic-compatible servers: the source, its password and its log category.
target_sources(tunewisp_sources PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/SubsonicLog.h ${CMAKE_CURRENT_LIST_DIR}/SubsonicLog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SubsonicPassword.h ${CMAKE_CURRENT_LIST_DIR}/SubsonicPassword.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SubsonicSource.h ${CMAKE_CURRENT_LIST_DIR}/SubsonicSource.cpp)
# The version the source names in its User-Agent.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/SubsonicSource.cpp PROPERTIES
  COMPILE_DEFINITIONS TUNEWISP_SUBSONIC_VERSION="${PROJECT_VERSION}")
