# The song-source seam and the web lookup: the source syntax, the marker extraction and
# escapes, the web source against a fake transport and libcurl, and the finder's thread.
tunewisp_add_unit_test(source_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SourceSpecTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/SourceKindsTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/web/LookupTextTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/web/WebSourceTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/SongFinderTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/TrackIntakeTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/SongWeightsTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/SongFilterTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/CloseSongsTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/PendingSourceTest.cpp
  LIBS tunewisp_sources)
