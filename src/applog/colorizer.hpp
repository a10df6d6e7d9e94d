#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace vellum::applog {

inline constexpr int kRed = 31;
inline constexpr int kGreen = 32;
inline constexpr int kYellow = 33;
inline constexpr int kBlue = 34;
inline constexpr int kUnderline = 4;

/// Console colouring: wraps texts in terminal colour codes while its output is a terminal.
/// Once pointed at anything that is not a terminal it stays off for good. Set its output
/// during start-up only; colouring may then run on any thread.
class Colorizer {
 public:
  /// On, with no output yet.
  Colorizer() = default;

  /// Stores `fd` as the output and switches colour off unless `fd` is a terminal.
  void SetOutput(int fd);
  int output() const { return output_; }
  bool off() const { return off_; }

  /// ESC[<color>;<style>...m text ESC[0m while on; `text` alone while off.
  std::string Color(std::string_view text, int color, std::initializer_list<int> styles = {}) const;

 private:
  int output_ = -1;
  bool off_ = false;
};

/// Whether `fd` is an open terminal (it answers the terminal-attributes query).
bool IsTerminal(int fd);

}  // namespace vellum::applog
