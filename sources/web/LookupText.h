#pragma once

#include <optional>
#include <string>
#include <string_view>

// The text routines of the web lookup. The reply is searched for fixed markers, not parsed.

// The 1-based position of the first occurrence of Pattern in Text at or after Start, or 0.
int FindFrom(const std::string& Pattern, const std::string& Text, int Start);

// The text between the first StartMarker found from Offset (1-based) and the first
// EndMarker found from the start marker's own position; empty when either is missing or
// nothing lies between them.
std::string ExtractBetween(const std::string& Text, const std::string& StartMarker,
                           const std::string& EndMarker, int Offset);

// A value cut out of a JSON reply with its string escapes decoded (\" \\ \/ \b \f \n \r \t
// and \uXXXX, surrogate pairs joined) into UTF-8. No value when an escape is malformed: an
// unknown letter, too few hex digits, a lone surrogate, a backslash at the end, or \u0000,
// which no title or address can carry.
std::optional<std::string> DecodeJsonEscapes(std::string_view value);
