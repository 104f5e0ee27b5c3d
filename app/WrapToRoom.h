#pragma once
#include <wx/string.h>

#include <functional>

// The text with line breaks that keep each line within room, as width measures a line. Lines
// break at spaces (which the break takes) and, in Japanese and Chinese, between any two
// characters, except where typesetting forbids it (kinsoku): never before closing punctuation, a
// small kana, the long-vowel mark or an iteration mark, and never after an opening bracket. A
// piece wider than room stands on a line of its own.
wxString WrapToRoom(const wxString& text, int room, const std::function<int(const wxString&)>& width);
