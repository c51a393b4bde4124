#pragma once

#include <string>

// "Tunewisp/<version>": what this program calls itself in every request it makes, except
// the web lookup, which presents a browser's. CurlTransport sends it unless the request
// names its own User-Agent.
const std::string& ProgramUserAgent();
