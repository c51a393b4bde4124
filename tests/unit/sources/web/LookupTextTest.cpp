#include "LookupText.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

struct ExtractCase {
  const char* text;
  const char* start;
  const char* end;
  const char* expected;
};

TEST(ExtractBetween, CutsBetweenTheFirstMarkers) {
  const ExtractCase cases[] = {
      {R"({"name":"A","x":1})", R"("name":")", R"(",")", "A"},
      {R"({"name":"","x":1})", R"("name":")", R"(",")", ""},
      // Two members with the marker: the first counts.
      {R"({"name":"first","name":"second","x":1})", R"("name":")", R"(",")", "first"},
      // The last member of its object reaches to the next "," anywhere later.
      {R"({"name":"A"},{"b":"c","d":1})", R"("name":")", R"(",")", R"(A"},{"b":"c)"},
      {R"({"name":"A"})", R"("name":")", R"(",")", ""},
      // The end marker is sought from the start marker itself: an artist that begins with
      // "}" meets the end marker inside the start marker.
      {R"({"artistsname":"}x"})", R"(artistsname":")", R"("})", ""},
      {R"({"artistsname":"B"})", R"(artistsname":")", R"("})", "B"},
      {R"({"url":"http:\/\/h\/a.mp3","x":1})", R"("url":")", R"(",")", R"(http:\/\/h\/a.mp3)"},
      {R"({"name": "A", "x": 1})", R"("name":")", R"(",")", ""},
      {"", R"("name":")", R"(",")", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExtractBetween(c.text, c.start, c.end, 1), c.expected) << c.text;
  }
}

TEST(FindFrom, FindsTheFirstOccurrenceAtOrAfterStart) {
  struct Case {
    const char* pattern;
    const char* text;
    int start;
    int expected;
  } const cases[] = {
      {"ab", "xxabab", 1, 3}, {"ab", "xxabab", 3, 3}, {"ab", "xxabab", 4, 5},
      {"ab", "xxabab", 6, 0}, {"ab", "xxabab", 99, 0}, {"AB", "xxabab", 1, 0},
      {"b", "b", 1, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindFrom(c.pattern, c.text, c.start), c.expected) << c.pattern << " in " << c.text << " from " << c.start;
  }
}

TEST(DecodeJsonEscapes, DecodesEveryEscapeOfJsonStrings) {
  struct Case {
    const char* value;
    const char* decoded;
  } const cases[] = {
      {"plain text", "plain text"},
      {"", ""},
      {R"(http:\/\/h\/a.mp3)", "http://h/a.mp3"},
      {R"(say \"hi\")", "say \"hi\""},
      {R"(back\\slash)", "back\\slash"},
      {R"(\b\f\n\r\t)", "\b\f\n\r\t"},
      {R"(\u591c\u66f2)", "夜曲"},
      {R"(\u00e9t\u00C9)", "étÉ"},
      {R"(\u0041)", "A"},
      // A character outside the basic plane, as a surrogate pair.
      {R"(\ud83c\udfb5 song)", "\xF0\x9F\x8E\xB5 song"},
      // Raw UTF-8 beside escapes stays as it is.
      {R"(晨曦\/Dawn)", "晨曦/Dawn"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeJsonEscapes(c.value), std::optional<std::string>(c.decoded)) << c.value;
  }
}

TEST(DecodeJsonEscapes, AMalformedEscapeGivesNoValue) {
  const char* const malformed[] = {
      R"(\x41)",           // no such escape
      R"(\')",
      R"(ends with \)",    // a backslash at the end
      R"(\u12)",           // too few hex digits
      R"(\u12G4)",
      R"(\ud83c)",         // a high half alone
      R"(\ud83c\u0041)",   // ...followed by something else
      R"(\ud83cx\udfb5)",
      R"(\udfb5)",         // a low half alone
      R"(\u0000)",         // a NUL fits no title or address
  };
  for (const char* value : malformed) EXPECT_EQ(DecodeJsonEscapes(value), std::nullopt) << value;
}
