tunewisp_add_unit_test(window_tests
  SOURCES unit/app/WindowFixture.h unit/app/LookupTest.cpp unit/app/SongCycleTest.cpp
          unit/app/CoverTest.cpp unit/app/MarqueeTest.cpp unit/app/MenuTest.cpp
          unit/app/LayoutTest.cpp unit/app/OfflineTest.cpp unit/app/CommandLineTest.cpp
          unit/app/HistoryTest.cpp unit/app/NextSongTest.cpp
          unit/app/SourcesWindowTest.cpp unit/app/SongNotifierTest.cpp
  LIBS tunewisp_app)
target_include_directories(window_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/unit/app)
target_compile_definitions(window_tests PRIVATE TUNEWISP_VERSION_FOR_TESTS="${PROJECT_VERSION}")
