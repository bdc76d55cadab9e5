#pragma once
// Quoting one argument so that the program's C runtime (CommandLineToArgvW's rules) reads
// it back unchanged.

#include <string>
#include <string_view>

namespace zelmo::platform::win32 {

std::wstring quote_argument(std::wstring_view argument);

}  // namespace zelmo::platform::win32
