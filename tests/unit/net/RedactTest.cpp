#include "Redact.h"

#include <gtest/gtest.h>

struct RedactCase {
  const char* input;
  const char* expected;
};

class RedactTest : public ::testing::TestWithParam<RedactCase> {};

TEST_P(RedactTest, TakesCredentialsOut) {
  EXPECT_EQ(Redacted(std::string(GetParam().input)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, RedactTest,
    ::testing::Values(
        RedactCase{"http://h/rest/stream?id=7&u=ann&t=abc123&s=xyz&v=1.16.1&c=Tunewisp",
                   "http://h/rest/stream?id=7&u=***&t=***&s=***&v=1.16.1&c=Tunewisp"},
        RedactCase{"Could not open resource for reading: http://h:4533/rest/stream?u=ann&p=enc:736563726574&id=9",
                   "Could not open resource for reading: http://h:4533/rest/stream?u=***&p=***&id=9"},
        RedactCase{"https://ann:secret@host/x", "https://ann:***@host/x"},
        RedactCase{"file '/music/a&b.mp3' has no tag", "file '/music/a&b.mp3' has no tag"},
        RedactCase{"http://m/song.mp3?id=5&sort=new", "http://m/song.mp3?id=5&sort=new"},
        RedactCase{"", ""}));
