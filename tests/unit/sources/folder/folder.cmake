# The music folder source against a library of real song files that tools/make_library.py
# generates (once per test process) into a temporary folder.
tunewisp_add_unit_test(folder_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TestLibrary.h
          ${CMAKE_CURRENT_LIST_DIR}/TestLibrary.cpp
          ${CMAKE_CURRENT_LIST_DIR}/FolderScannerTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/TagReaderTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/FolderSourceTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/HostileFilesTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/LocalPathTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/FolderShuffleTest.cpp
  LIBS tunewisp_sources)
target_compile_definitions(folder_tests PRIVATE
  TUNEWISP_MAKE_LIBRARY="${PROJECT_SOURCE_DIR}/tools/make_library.py")
