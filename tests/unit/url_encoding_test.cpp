/*
 * Checks that UrlEncode keeps letters, digits and - _ . ~ as they are and writes any other byte as
 * % followed by two uppercase hex digits. Names made of one or two dots are encoded whole, while
 * three dots are kept as they are.
 */
#include <gtest/gtest.h>

#include <string>

#include "UrlEncoding.h"

namespace {

TEST(UrlEncode, OnlyUnreservedCharactersStayAsTheyAre) {
  const struct {
    std::string text;
    std::string encoded;
  } cases[] = {
      {"", ""},
      {"Room-1_a.b~c", "Room-1_a.b~c"},
      {"a b", "a%20b"},
      {"../admin", "..%2Fadmin"},
      {"..", "%2E%2E"},
      {".", "%2E"},
      {"...", "..."},
      {"x?y=1&z#f", "x%3Fy%3D1%26z%23f"},
      {"100%", "100%25"},
      {"a+b/c", "a%2Bb%2Fc"},
      {"line\r\nbreak", "line%0D%0Abreak"},
      {std::string("nul\0x", 5), "nul%00x"},
      {"\xc3\xa9t\xc3\xa9", "%C3%A9t%C3%A9"},
      {"\xff", "%FF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(orvane_sdk::UrlEncode(c.text), c.encoded) << c.text;
  }
}

}  // namespace
