#include "sim/CSimDisplay.h"

#include "image/ModelName.h"

namespace Sim {

namespace {
constexpr int kBarWidth = 20;
constexpr int kFullPercent = 100;
} // namespace

void CSimDisplay::ShowText(int target, const std::string& text) {
  // The host's bytes go to a terminal: control characters (escape sequences, carriage returns)
  // would act on the terminal instead of being shown.
  m_text.clear();
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    m_text += byte >= 0x20 && byte < 0x7F ? c : '?';
  }
  Draw(target);
}

void CSimDisplay::ShowProgress(int target, int percent) {
  m_progress = percent;
  Draw(target);
}

void CSimDisplay::Clear() {
  Finish();
  m_text.clear();
  m_progress = kNoProgress;
  m_lastLine.clear();
}

void CSimDisplay::Finish() {
  if (m_out && m_lineOpen)
    *m_out << "\n" << std::flush;
  m_lineOpen = false;
}

void CSimDisplay::Draw(int target) {
  if (!m_out)
    return;
  std::string line = std::string("[") + kModelName + " display " + std::to_string(target) + "] " + m_text;
  if (m_progress != kNoProgress) {
    const int shown = m_progress < 0 ? 0 : m_progress > kFullPercent ? kFullPercent : m_progress;
    const int filled = shown * kBarWidth / kFullPercent;
    line += " [" + std::string(filled, '#') + std::string(kBarWidth - filled, '.') + "] " + std::to_string(m_progress) +
            "%";
  }
  // The tool sends a progress value with every data block; an unchanged line is not repeated,
  // so a log of the display stays readable.
  if (line == m_lastLine)
    return;
  m_lastLine = line;
  if (m_redraw) {
    // Carriage return and erase to the end of the line: the line is redrawn in place.
    *m_out << "\r" << line << "\x1b[K" << std::flush;
    m_lineOpen = true;
  } else {
    *m_out << line << "\n" << std::flush;
  }
}

} // namespace Sim
