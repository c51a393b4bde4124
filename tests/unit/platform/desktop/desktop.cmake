# The tray icon, the desktop helpers and the message dialogs, on Qt's offscreen platform.
tunewisp_add_unit_test(tray_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TrayIconTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/DesktopTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/DialogsTest.cpp
  LIBS tunewisp_platform)

# The settings file.
tunewisp_add_unit_test(platform_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SettingsTest.cpp
  LIBS tunewisp_platform)

# Whether the network is metered, from a stand-in of NetworkManager on the test's own bus.
find_program(TUNEWISP_TEST_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
tunewisp_add_unit_test(network_state_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/NetworkStateTest.cpp
  LIBS tunewisp_platform Qt6::DBus)
target_compile_definitions(network_state_test PRIVATE
  TUNEWISP_TEST_PYTHON="${TUNEWISP_TEST_PYTHON}"
  TUNEWISP_NETWORK_MANAGER_SCRIPT="${PROJECT_SOURCE_DIR}/tests/e2e/network_manager.py")
