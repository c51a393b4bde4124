# The program among others: one running copy, and what it remembers between runs.
find_package(Qt6 REQUIRED COMPONENTS Network)  # a stranger's connection, in a test
tunewisp_add_unit_test(ui_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SingleInstanceTest.cpp ${CMAKE_CURRENT_LIST_DIR}/WindowMemoryTest.cpp ${CMAKE_CURRENT_LIST_DIR}/SettingsWatcherTest.cpp
  LIBS tunewisp_app Qt6::Network)
target_include_directories(ui_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/unit/app)
