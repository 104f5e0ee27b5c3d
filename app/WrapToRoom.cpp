/*
 * Cuts the text into pieces that must stay whole, then fills lines with them greedily, measuring
 * with the caller's width function. The character tests decide only where a cut may fall; room
 * matters only in the filling. No piece is ever split.
 */
#include "app/WrapToRoom.h"

#include <vector>

namespace {

// Korean syllables lie outside these ranges, so Korean text breaks at spaces only.
bool IsIdeographic(wxUniChar c) {
  const auto code = c.GetValue();
  return (code >= 0x3000 && code <= 0x9FFF) || (code >= 0xF900 && code <= 0xFAFF) || (code >= 0xFF00 && code <= 0xFFEF);
}

// What may not begin a line: closing brackets and punctuation, small kana, the long-vowel mark,
// iteration marks and the middle dot.
bool NoBreakBefore(wxUniChar c) {
  static const wxString kinds(L"\u3001\u3002\uFF0C\uFF0E\uFF1A\uFF1B\uFF1F\uFF01\u30FB\u2026\u2025"
                              L"\uFF09\u300D\u300F\u3011\u3015\u3009\u300B\uFF3D\uFF5D\u3019\u3017"
                              L"\u3041\u3043\u3045\u3047\u3049\u3063\u3083\u3085\u3087\u308E\u3095\u3096"
                              L"\u30A1\u30A3\u30A5\u30A7\u30A9\u30C3\u30E3\u30E5\u30E7\u30EE\u30F5\u30F6"
                              L"\u30FC\u309D\u309E\u30FD\u30FE\u3005"
                              L")]},.:;?!%");
  return kinds.Find(c) != wxNOT_FOUND;
}

// What may not end a line: opening brackets.
bool NoBreakAfter(wxUniChar c) {
  static const wxString kinds(L"\uFF08\u300C\u300E\u3010\u3014\u3008\u300A\uFF3B\uFF5B\u3018\u3016([{");
  return kinds.Find(c) != wxNOT_FOUND;
}

// afterSpace records that spaces stood before the piece; a run of them comes back as one, or as
// none at a line break.
struct Piece {
  wxString text;
  bool afterSpace = false;
};

// The text cut where a line may break.
std::vector<Piece> BreakablePieces(const wxString& text) {
  std::vector<Piece> pieces;
  bool space = false;
  for (wxUniChar c : text) {
    if (c == ' ') {
      space = true;
      continue;
    }
    // A space always allows a cut. Without one, 「はい」 gives two pieces, 「は and い」: the brackets
    // hold on to their neighbours, while は and い may part.
    bool starts = true;
    if (!space && !pieces.empty()) {
      const wxUniChar last = pieces.back().text.Last();
      if (NoBreakBefore(c) || NoBreakAfter(last))
        starts = false;
      else
        starts = IsIdeographic(c) || IsIdeographic(last);
    }
    if (starts)
      pieces.push_back(Piece{wxString(c), space});
    else
      pieces.back().text += c;
    space = false;
  }
  return pieces;
}

} // namespace

wxString WrapToRoom(const wxString& text, int room, const std::function<int(const wxString&)>& width) {
  wxString wrapped;
  wxString line;
  for (const Piece& piece : BreakablePieces(text)) {
    const wxString longer = line.empty() ? piece.text : line + (piece.afterSpace ? " " : "") + piece.text;
    // An empty line takes its piece unmeasured, so a piece that is too wide cannot leave an empty
    // line before it.
    if (line.empty() || width(longer) <= room) {
      line = longer;
      continue;
    }
    wrapped += line + "\n";
    line = piece.text;
  }
  return wrapped + line;
}
