/*
 * Wraps text in terminal colour codes, with one flag deciding for every call whether the codes are
 * added.
 */
#include "applog/colorizer.hpp"

#include <termios.h>

namespace vellum::applog {

bool IsTerminal(int fd) {
  termios attributes{};
  return fd >= 0 && tcgetattr(fd, &attributes) == 0;
}

void Colorizer::SetOutput(int fd) {
  output_ = fd;
  if (!IsTerminal(fd)) off_ = true;
}

std::string Colorizer::Color(std::string_view text, int color,
                             std::initializer_list<int> styles) const {
  if (off_) return std::string(text);
  // "PANIC" with colour 33 and style 4 starts with ESC[33;4m; the closing ESC[0m resets both.
  std::string out = "\x1b[" + std::to_string(color);
  for (int style : styles) {
    out += ';';
    out += std::to_string(style);
  }
  out += 'm';
  out += text;
  out += "\x1b[0m";
  return out;
}

}  // namespace vellum::applog
