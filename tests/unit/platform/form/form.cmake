# The title over the picture: outline, plain text, what a step repaints, clicks on its band.
tunewisp_add_unit_test(title_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TitleTest.cpp
  LIBS tunewisp_platform)
