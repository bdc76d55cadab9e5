/*
 * Converts between UTF-8 and UTF-16 with the Win32 code-page calls, in two passes: one asks for
 * the needed length, the other converts into a string of exactly that size. Error texts come from
 * FormatMessageW, turned into UTF-8 and trimmed for use inside longer messages.
 */
#include "platform/win32/windows_text.hpp"

#include <climits>

namespace zelmo::platform::win32 {

std::wstring to_wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  // The calls take int lengths, so longer input is cut to INT_MAX units. Because an explicit
  // length is passed, no terminator is counted or written.
  const int length = static_cast<int>(std::min<std::size_t>(utf8.size(), INT_MAX));
  const int needed = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(needed), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, wide.data(), needed);
  return wide;
}

std::string to_utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int length = static_cast<int>(std::min<std::size_t>(wide.size(), INT_MAX));
  const int needed = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(needed), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, utf8.data(), needed, nullptr, nullptr);
  return utf8;
}

std::string path_text(const std::filesystem::path& path) { return to_utf8(path.native()); }

std::filesystem::path path_from_utf8(std::string_view utf8) { return std::filesystem::path(to_wide(utf8)); }

std::string error_message(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length != 0 && buffer != nullptr) text = to_utf8(std::wstring_view(buffer, length));
  if (buffer != nullptr) ::LocalFree(buffer);
  // Strips trailing line breaks, spaces and the final period, so the text can sit inside a longer
  // message.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  // A code the system has no text for becomes "Windows error <code>".
  if (text.empty()) text = "Windows error " + std::to_string(code);
  return text;
}

std::string last_error(std::string_view what) {
  // The code is read first, before building strings can change it.
  const DWORD code = ::GetLastError();
  return std::string(what) + ": " + error_message(code);
}

}  // namespace zelmo::platform::win32
