/*
 * Checks two text functions against tables of exact input and output: one writes a quoted JSON
 * literal, the other strips what a terminal would act on.
 */
#include "cli/CliText.h"

#include <gtest/gtest.h>

using Cli::JsonString;
using Cli::TerminalSafe;

TEST(CliText, JsonStringEscapesWhatJsonMust) {
  struct Case {
    std::string text;
    std::string json;
  } cases[] = {
      {"OT-000001", "\"OT-000001\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\r\t", "\"\\n\\r\\t\""},
      {std::string("\x01\x1b[31m\x7f", 7), "\"\\u0001\\u001b[31m\\u007f\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x8E\xB9", "\"Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x8E\xB9\""},
      {"\xFF", "\"\\ufffd\""},
      {"\xC3", "\"\\ufffd\""},                       // cut short at the end
      {"\xC0\xAF", "\"\\ufffd\\ufffd\""},            // overlong
      {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""}, // a surrogate
      {"", "\"\""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(JsonString(c.text), c.json) << c.text;
}

TEST(CliText, TerminalSafeDropsControlsAndEscapeSequences) {
  // An escape sequence vanishes whole, but after the C1 pair C2 9B the "31m" stays. Literals are
  // split where a following letter or digit would extend the hex escape.
  struct Case {
    std::string text;
    std::string shown;
  } cases[] = {
      {"OT-000001", "OT-000001"},
      {"a\"b'c", "a\"b'c"},
      {"\x1b[31mred\x1b[0m", "red"},
      {"\x1b[2J\x1b[1;1Hhome", "home"},
      {"\x1b]0;title\x07x", "x"},
      {"\x1b]8;;http://e\x1b\\link", "link"},
      {"\x1b"
       "cX",
       "X"},
      {"tab\there\r\nbell\x07", "tabherebell"},
      {"\xC2\x9B"
       "31m",
       "31m"}, // C1 CSI
      {"\x7f"
       "del",
       "del"},
      {"\xFFok", "?ok"},
      {"\x1b[", ""},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TerminalSafe(c.text), c.shown) << c.text;
}
