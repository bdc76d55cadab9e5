#pragma once
// UTF-8 inside the program, UTF-16 at the Windows API: the conversions, and the system's
// error messages as UTF-8.

#include <filesystem>
#include <string>
#include <string_view>

#include <windows.h>

namespace zelmo::platform::win32 {

// Invalid UTF-8 becomes U+FFFD.
std::wstring to_wide(std::string_view utf8);
// An unpaired surrogate becomes U+FFFD.
std::string to_utf8(std::wstring_view wide);
// The path as UTF-8 (never through the ANSI code page).
std::string path_text(const std::filesystem::path& path);
// A path from UTF-8 text.
std::filesystem::path path_from_utf8(std::string_view utf8);

// The system's message for a Win32 error code, without the trailing line break.
std::string error_message(DWORD code);
// error_message(GetLastError()), prefixed with what failed.
std::string last_error(std::string_view what);

}  // namespace zelmo::platform::win32
