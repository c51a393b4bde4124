// The entry point of curl-transport.so, the module that holds the libcurl transport.

#include "CurlStream.h"
#include "CurlTransport.h"
#include "TransportModule.h"

#include <QtGlobal>

#include <type_traits>

// Hands out the libcurl transport and song stream through two exported functions with C names,
// each replacing whatever the caller's unique_ptr held with a new object.
extern "C" Q_DECL_EXPORT void tunewisp_create_http_transport(std::unique_ptr<HttpTransport>& transport) {
  transport = std::make_unique<CurlTransport>();
}

extern "C" Q_DECL_EXPORT void tunewisp_create_http_stream(std::unique_ptr<HttpStream>& stream) {
  stream = std::make_unique<CurlStream>();
}

// An extern "C" name carries no parameter types, so only this check catches a changed signature at
// build time.
static_assert(std::is_same_v<decltype(&tunewisp_create_http_transport), TransportModule::Factory>,
              "the module's factory must match what the loader calls");
static_assert(std::is_same_v<decltype(&tunewisp_create_http_stream), TransportModule::StreamFactory>,
              "the module's stream factory must match what the loader calls");
