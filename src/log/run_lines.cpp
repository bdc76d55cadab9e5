/*
 * Builds the log's first and last lines of a run. Each argument after the program path goes
 * through shown, which keeps a plain switch as typed and hides everything else, including any
 * value after '='. Both line builders start with RUN_LINE_TAG and end with "\n", so each result is
 * one whole log line.
 */
#include "log/run_lines.hpp"

#include <algorithm>
#include <cctype>

namespace zelmo::log {
namespace {

// Long enough for any switch a person types; a longer one is more likely a token.
constexpr std::size_t SWITCH_NAME_LIMIT = 40;

// Accepts 2 to SWITCH_NAME_LIMIT characters with a leading '-' and only letters, digits, '-' or
// '_' after the dashes. "-", "--" and "---" have nothing after their dashes and fail.
bool plain_switch(std::string_view argument) {
  if (!argument.starts_with('-') || argument.size() < 2 || argument.size() > SWITCH_NAME_LIMIT) return false;
  const auto dashes = argument.find_first_not_of('-');
  if (dashes == std::string_view::npos) return false;
  return std::ranges::all_of(argument.substr(dashes), [](unsigned char c) {
    return std::isalnum(c) != 0 || c == '-' || c == '_';
  });
}

// Splits at the first '=', so "--modo=x" gives "--modo=<oculto>". "--modo" is kept as typed, and
// "secreto" or "--a b" becomes "<oculto>".
std::string shown(std::string_view argument) {
  const auto equals = argument.find('=');
  if (equals != std::string_view::npos && plain_switch(argument.substr(0, equals)))
    return std::string(argument.substr(0, equals + 1)) + std::string(HIDDEN_VALUE);
  if (equals == std::string_view::npos && plain_switch(argument)) return std::string(argument);
  return std::string(HIDDEN_VALUE);
}

}  // namespace

std::string shown_arguments(std::span<const std::string> arguments) {
  // Element 0 is the program path, so a size of 0 or 1 means no arguments.
  if (arguments.size() <= 1) return "ninguno";
  std::string text;
  for (const auto& argument : arguments.subspan(1)) {
    if (!text.empty()) text += ' ';
    text += shown(argument);
  }
  return text;
}

std::string start_line(std::string_view version, long long pid, std::span<const std::string> arguments) {
  std::string line(RUN_LINE_TAG);
  line += "inicio: versi\xC3\xB3n ";
  line += version;
  line += ", pid " + std::to_string(pid) + ", argumentos: " + shown_arguments(arguments) + "\n";
  return line;
}

std::string end_line(std::optional<int> code, std::string_view reason) {
  std::string line(RUN_LINE_TAG);
  // The literal is split so the 'd' that follows is not read as part of the hex escape.
  line += "fin: c\xC3\xB3" "digo ";
  line += code ? std::to_string(*code) : std::string("desconocido");
  line += ", ";
  line += reason;
  line += "\n";
  return line;
}

}  // namespace zelmo::log
