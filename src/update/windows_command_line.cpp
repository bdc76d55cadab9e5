/*
 * Scans the parameter string once, tracking the argument being built, whether a quoted part is
 * open, and whether anything, even only quotes, has started an argument, so that "" yields an
 * empty argument. Whitespace outside quotes ends the current argument, a run of backslashes is
 * counted and resolved by what follows it, and quotes toggle the quoted state. An unclosed quote
 * runs to the end of the string; an empty or all-blank string gives no arguments.
 */
#include "update/windows_command_line.hpp"

namespace zelmo::update {

std::vector<std::string> split_windows_parameters(std::string_view parameters) {
  std::vector<std::string> arguments;
  std::string current;
  bool in_argument = false;  // a quote pair alone ("") still makes an (empty) argument
  bool quoted = false;
  std::size_t i = 0;
  while (i < parameters.size()) {
    const char c = parameters[i];
    // Repeated blanks add nothing, because in_argument is already false after the first one.
    if (!quoted && (c == ' ' || c == '\t')) {
      if (in_argument) arguments.push_back(std::move(current));
      current.clear();
      in_argument = false;
      ++i;
      continue;
    }
    in_argument = true;
    if (c == '\\') {
      std::size_t backslashes = 0;
      // The whole run is consumed before the next character is looked at. Three backslashes before
      // a quote give one backslash and a literal quote; four give two backslashes and leave the
      // quote to open or close a quoted part.
      while (i < parameters.size() && parameters[i] == '\\') {
        ++backslashes;
        ++i;
      }
      if (i < parameters.size() && parameters[i] == '"') {
        current.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          current += '"';
          ++i;
        }
        // An even run leaves the quote to be read as a delimiter below.
      } else {
        // When no quote follows the run, every backslash is kept, so C:\dir keeps its backslash.
        current.append(backslashes, '\\');
      }
      continue;
    }
    if (c == '"') {
      // Inside quotes, two quotes in a row give one literal quote and close the quoted part. For
      // example, the text "a""b" gives a"b.
      if (quoted && i + 1 < parameters.size() && parameters[i + 1] == '"') {
        current += '"';
        quoted = false;
        i += 2;
        continue;
      }
      // A lone quote only toggles the state and adds nothing, so ab"c d" gives the single argument
      // abc d.
      quoted = !quoted;
      ++i;
      continue;
    }
    current += c;
    ++i;
  }
  // The last argument has no whitespace after it, so it is pushed here.
  if (in_argument) arguments.push_back(std::move(current));
  return arguments;
}

}  // namespace zelmo::update
