# The program among others: one running copy, and what it remembers between runs.
find_package(Qt6 REQUIRED COMPONENTS Network)  # a stranger's connection, in a test
tunewisp_add_unit_test(ui_tests
  SOURCES unit/ui/SingleInstanceTest.cpp unit/ui/WindowMemoryTest.cpp unit/ui/SettingsWatcherTest.cpp
  LIBS tunewisp_app Qt6::Network)
target_include_directories(ui_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/unit/app)
