# The HTTP client: the component against a fake transport, the libcurl transport against a
# loopback server (plain HTTP in-process, HTTPS from tls_server.py with certificates it makes).
tunewisp_add_unit_test(net_winhttp_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/utWinHttpTest.cpp
  LIBS tunewisp_net tunewisp_curl)
tunewisp_add_unit_test(net_curl_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CurlTransportTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/CurlTlsTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/LoopbackServer.cpp
          ${CMAKE_CURRENT_LIST_DIR}/TlsServer.cpp
  LIBS tunewisp_net tunewisp_curl)
# Debian's own Python, which has python3-cryptography (see scripts/deps.sh).
find_program(TUNEWISP_TEST_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT TUNEWISP_TEST_PYTHON)
  find_program(TUNEWISP_TEST_PYTHON python3 REQUIRED)
endif()
target_compile_definitions(net_curl_test PRIVATE
  TUNEWISP_TEST_PYTHON="${TUNEWISP_TEST_PYTHON}"
  TUNEWISP_TLS_SERVER_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/tls_server.py")
# The transport module as the program loads it (the default factory), and one without a
# factory.
add_library(net_no_factory_module MODULE ${CMAKE_CURRENT_LIST_DIR}/NoFactoryModule.cpp)
tunewisp_add_unit_test(net_module_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TransportModuleTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/LoopbackServer.cpp
  LIBS tunewisp_net)
target_compile_definitions(net_module_test PRIVATE
  TUNEWISP_TEST_TRANSPORT_MODULE="$<TARGET_FILE:tunewisp_curl_module>"
  TUNEWISP_TEST_NO_FACTORY_MODULE="$<TARGET_FILE:net_no_factory_module>")
add_dependencies(net_module_test net_no_factory_module tunewisp_curl_module)

# The redaction of credentials in logged addresses.
tunewisp_add_unit_test(redact_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RedactTest.cpp
  LIBS tunewisp_redact Qt6::Core)
