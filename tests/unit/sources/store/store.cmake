# The listener's database and the shuffle built on it: the SQLite store against real files
# (old schemas, damaged, locked, read-only, full and shared ones; the full and read-only file
# systems are small tmpfs mounts, skipped where the tests may not mount) and the shuffle's order.
tunewisp_add_unit_test(store_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DatabaseWarnings.h
          ${CMAKE_CURRENT_LIST_DIR}/SqliteStoreTest.cpp
  LIBS tunewisp_sources)
find_package(SQLite3 REQUIRED)
target_link_libraries(store_tests PRIVATE SQLite::SQLite3)
