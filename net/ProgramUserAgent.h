#pragma once

#include <string>

// "Tunewisp/<version>": what this program calls itself in every request it makes, except
// the web lookup, which presents a browser's (and none at all on its first request). The
// transport sends no User-Agent of its own, so a client names itself:
//   http.Request()->UserAgent = ProgramUserAgent();
const std::string& ProgramUserAgent();
