# Subsonic-compatible servers: the source and its password.
target_sources(tunewisp_sources PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/SubsonicPassword.h ${CMAKE_CURRENT_LIST_DIR}/SubsonicPassword.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SubsonicSource.h ${CMAKE_CURRENT_LIST_DIR}/SubsonicSource.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TokenServers.h ${CMAKE_CURRENT_LIST_DIR}/TokenServers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PasswordStore.h ${CMAKE_CURRENT_LIST_DIR}/PasswordStore.cpp)

