tunewisp_add_unit_test(window_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/WindowFixture.h ${CMAKE_CURRENT_LIST_DIR}/LookupTest.cpp ${CMAKE_CURRENT_LIST_DIR}/CoverTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/MarqueeTest.cpp ${CMAKE_CURRENT_LIST_DIR}/MenuTest.cpp ${CMAKE_CURRENT_LIST_DIR}/LayoutTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/CommandLineTest.cpp ${CMAKE_CURRENT_LIST_DIR}/SourcesWindowTest.cpp ${CMAKE_CURRENT_LIST_DIR}/SettingsPagesTest.cpp ${CMAKE_CURRENT_LIST_DIR}/SongNotifierTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/FontCoverageTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../net/LoopbackServer.cpp ${CMAKE_CURRENT_LIST_DIR}/../net/TlsServer.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../cycle/SongCycleTest.cpp ${CMAKE_CURRENT_LIST_DIR}/../cycle/OfflineTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../cycle/HistoryTest.cpp ${CMAKE_CURRENT_LIST_DIR}/../cycle/NextSongTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../cycle/PlayEndTest.cpp ${CMAKE_CURRENT_LIST_DIR}/../cycle/MeteredTest.cpp ${CMAKE_CURRENT_LIST_DIR}/../cycle/CloseRunTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/StreamSettingsTest.cpp
  LIBS tunewisp_app tunewisp_curl)
target_include_directories(window_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_CURRENT_LIST_DIR}/../net)
get_property(font_depends GLOBAL PROPERTY TUNEWISP_PACKAGE_FONT_DEPENDS)
get_property(font_recommends GLOBAL PROPERTY TUNEWISP_PACKAGE_FONT_RECOMMENDS)
list(JOIN font_depends "," font_depends)
list(JOIN font_recommends "," font_recommends)
target_compile_definitions(window_tests PRIVATE TUNEWISP_VERSION_FOR_TESTS="${PROJECT_VERSION}"
  TUNEWISP_PACKAGE_FONTS_DEPENDS="${font_depends}" TUNEWISP_PACKAGE_FONTS_RECOMMENDS="${font_recommends}"
  TUNEWISP_TRANSLATIONS_DIR="${PROJECT_SOURCE_DIR}/resources/translations"
  # The Sources window's server test against real failures (tls_server.py: an untrusted certificate).
  TUNEWISP_TEST_PYTHON="${TUNEWISP_TEST_PYTHON}"
  TUNEWISP_TLS_SERVER_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/../net/tls_server.py")
