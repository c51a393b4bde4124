tunewisp_add_unit_test(instance_tests
  SOURCES unit/instance/SingleInstanceTest.cpp
  LIBS tunewisp_app)
