# The Subsonic source against the stand-in server (tools/subsonic_standin.py), and its password or API key.
tunewisp_add_unit_test(subsonic_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SubsonicSourceTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/SubsonicApiKeyTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/SubsonicPasswordTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/OfflineTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/TokenServersTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/StandIn.h
          ${CMAKE_CURRENT_LIST_DIR}/StandIn.cpp
  LIBS tunewisp_sources tunewisp_curl)
target_compile_definitions(subsonic_test PRIVATE
  TUNEWISP_TOOLS_DIR="${PROJECT_SOURCE_DIR}/tools"
  TUNEWISP_VERSION_FOR_TESTS="${PROJECT_VERSION}")

# The same source against Debian's supysonic on a generated library (tools/run_supysonic.py).
tunewisp_add_unit_test(subsonic_supysonic_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SupysonicTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/StandIn.h
          ${CMAKE_CURRENT_LIST_DIR}/StandIn.cpp
  LIBS tunewisp_sources)
target_compile_definitions(subsonic_supysonic_test PRIVATE
  TUNEWISP_TOOLS_DIR="${PROJECT_SOURCE_DIR}/tools")

# Where a server's password is kept: the keyring (a fake here) and the settings file.
tunewisp_add_unit_test(password_store_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PasswordStoreTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/StandIn.h
          ${CMAKE_CURRENT_LIST_DIR}/StandIn.cpp
  LIBS tunewisp_sources)
target_compile_definitions(password_store_test PRIVATE
  TUNEWISP_TOOLS_DIR="${PROJECT_SOURCE_DIR}/tools")
