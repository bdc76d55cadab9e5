#pragma once
// The log's first and last lines of a run: which program started, as which process and with
// which arguments, and how it ended. Arguments belong to the service and the updater too, so
// a value that could be a secret (a token after "--x=", or on its own) is never shown.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zelmo::log {

inline constexpr std::string_view RUN_LINE_TAG = "[zelmo-pos] ";
inline constexpr std::string_view HIDDEN_VALUE = "<oculto>";

// The arguments after the program path as the log may show them: a switch named with
// letters, digits, '-' and '_' as it is; "--name=value" as "--name=<oculto>"; anything else
// (a value on its own, an odd switch) as "<oculto>".
std::string shown_arguments(std::span<const std::string> arguments);

// "[zelmo-pos] inicio: versión 1.4.2, pid 4242, argumentos: --modo=<oculto>\n" ("ninguno" without any)
std::string start_line(std::string_view version, long long pid, std::span<const std::string> arguments);

// "[zelmo-pos] fin: código 0, cerrado por el usuario\n"; without a code, "código desconocido".
std::string end_line(std::optional<int> code, std::string_view reason);

}  // namespace zelmo::log
