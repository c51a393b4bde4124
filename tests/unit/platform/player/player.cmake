# The player's stored settings, the GStreamer player against the test song service, and
# the song service's own tests.
find_package(Qt6 REQUIRED COMPONENTS Test Network)

set(TUNEWISP_PYTHON /usr/bin/python3 CACHE FILEPATH "Python 3 with pytest, for the test tools")

# A short catalogue for the player's tests, made once at build time.
set(_player_catalogue ${CMAKE_CURRENT_BINARY_DIR}/player-catalogue)
add_custom_command(
  OUTPUT ${_player_catalogue}/catalogue.json
  COMMAND ${TUNEWISP_PYTHON} ${PROJECT_SOURCE_DIR}/tools/make_catalogue.py
          --out ${_player_catalogue} --seconds 1 --count 4
  DEPENDS ${PROJECT_SOURCE_DIR}/tools/make_catalogue.py
  COMMENT "Generating the player tests' song catalogue"
  VERBATIM)
add_custom_target(player_test_catalogue DEPENDS ${_player_catalogue}/catalogue.json)

tunewisp_add_unit_test(controldata_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ControlDataTest.cpp
  LIBS tunewisp_platform)

tunewisp_add_unit_test(gstplayer_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PlayerFixture.h ${CMAKE_CURRENT_LIST_DIR}/GstPlayerTest.cpp ${CMAKE_CURRENT_LIST_DIR}/GstPlayerMediaTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/GstPlayerGaplessTest.cpp ${CMAKE_CURRENT_LIST_DIR}/GstPlayerCrossfadeTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/SongService.h ${CMAKE_CURRENT_LIST_DIR}/SongService.cpp
  LIBS tunewisp_platform Qt6::Test Qt6::Network PkgConfig::GST)
add_dependencies(gstplayer_tests player_test_catalogue)
target_compile_definitions(gstplayer_tests PRIVATE
  TUNEWISP_PYTHON="${TUNEWISP_PYTHON}"
  TUNEWISP_SONG_SERVICE="${PROJECT_SOURCE_DIR}/tools/songservice.py"
  TUNEWISP_PLAYER_CATALOGUE="${_player_catalogue}")

add_test(NAME songservice
  COMMAND ${TUNEWISP_PYTHON} -m pytest -q -p no:cacheprovider ${PROJECT_SOURCE_DIR}/tools/test_songservice.py)
set_tests_properties(songservice PROPERTIES LABELS unit TIMEOUT 120
  ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1")

# The audio filter (loudness, volume) and its settings, measured through a summing sink.
tunewisp_add_unit_test(audiofilter_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AudioFilterTest.cpp ${CMAKE_CURRENT_LIST_DIR}/AudioSettingsTest.cpp ${CMAKE_CURRENT_LIST_DIR}/CrossfadeTest.cpp
  LIBS tunewisp_platform PkgConfig::GST)

# The songs' own HTTP source, through the built transport module, against a loopback server.
tunewisp_add_unit_test(httpsource_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/HttpSourceTest.cpp
          ${PROJECT_SOURCE_DIR}/tests/unit/net/LoopbackServer.cpp
  LIBS tunewisp_platform PkgConfig::GST)
target_include_directories(httpsource_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/unit/net)
add_dependencies(httpsource_tests tunewisp_curl_module)

# The offline cache's files and the HTTP source that writes them.
tunewisp_add_unit_test(songcache_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SongCacheTest.cpp
          ${PROJECT_SOURCE_DIR}/tests/unit/net/LoopbackServer.cpp
  LIBS tunewisp_platform PkgConfig::GST Qt6::Core)
target_include_directories(songcache_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/unit/net)
add_dependencies(songcache_tests tunewisp_curl_module)
