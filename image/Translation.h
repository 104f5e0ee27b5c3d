#pragma once
#include <string>

// The texts the window shows pass through Tr on their way to the owner's language; the texts sent
// to the instrument's own display never do. Without a translator every text stays as written, in
// English, which is also the catalogs' message id. The program installs its translator once, on
// the GUI thread, before the window shows any text.
using TextTranslator = std::string (*)(const char* english);

void SetTextTranslator(TextTranslator translator);

// The owner's-language text for an English one (UTF-8).
std::string Tr(const char* english);

// printf-style formatting of the translated format. The catalogs' formats are checked against
// the English ones when they are compiled, so they take the same arguments in the same order.
std::string TrFormat(const char* format, ...);

// Marks an English text for the catalogs where it is kept for a later Tr.
constexpr const char* TrNoop(const char* english) { return english; }
