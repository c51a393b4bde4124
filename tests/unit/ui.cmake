# The program among others: one running copy, and what it remembers between runs.
tunewisp_add_unit_test(ui_tests
  SOURCES unit/ui/SingleInstanceTest.cpp unit/ui/WindowMemoryTest.cpp
  LIBS tunewisp_app)
target_include_directories(ui_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/unit/app)
