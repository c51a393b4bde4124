/*
 * Builds the name once, on the first call, and returns it by reference.
 */
#include "ProgramUserAgent.h"

#include "version.h"

const std::string& ProgramUserAgent() {
  static const std::string agent = std::string("Tunewisp/") + TUNEWISP_VERSION;
  return agent;
}
