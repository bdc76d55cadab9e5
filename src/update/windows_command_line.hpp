#pragma once
// Splits a Windows parameter string into arguments the way CommandLineToArgvW reads the
// arguments after the program name. Where the installer is started without a Windows
// shell, this turns the quoted parameters back into exactly the arguments they stand for.

#include <string>
#include <string_view>
#include <vector>

namespace zelmo::update {

// Rules: spaces and tabs separate arguments outside quotes; 2n backslashes before a quote
// give n backslashes and the quote opens or closes a quoted part; 2n+1 backslashes before a
// quote give n backslashes and a literal quote; other backslashes are literal; inside a
// quoted part, two quotes in a row give one literal quote and end the quoted part.
std::vector<std::string> split_windows_parameters(std::string_view parameters);

}  // namespace zelmo::update
