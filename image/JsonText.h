#pragma once
// JSON string contents and the UTF-8 they are made of, for every record and line the program writes
// as JSON. Whatever an instrument reports (serial numbers, product names) passes through here.

#include <cstddef>
#include <cstdint>
#include <string>

// The length of the well-formed UTF-8 sequence at text[i] (1 to 4) with its code point in code, or
// 0 where none starts (a stray, overlong, surrogate or cut-off sequence).
std::size_t Utf8SequenceLength(const std::string& text, std::size_t i, std::uint32_t& code);

// The text as the inside of a JSON string: quotes, backslashes and control characters escaped,
// every byte that is not part of well-formed UTF-8 replaced by U+FFFD, so that the line stays
// readable whatever the text holds.
std::string JsonEscape(const std::string& text);

// The text as one line of a plain-text report: every control character (C0, DEL, C1, line breaks
// included) written as \xNN and every byte that is not part of well-formed UTF-8 replaced by
// U+FFFD, so that a file shown on a terminal carries no escape sequence from an instrument.
std::string PrintableLine(const std::string& text);
