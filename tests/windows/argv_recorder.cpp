// Stands in for the shell in the test installer: records the arguments it was started
// with, one per line (UTF-8), in zelmo-pos-arguments.txt next to itself, then ends.
// Started with --stay as its only argument it records nothing and runs until it is stopped
// (a shell still open, or a program of the same name elsewhere).
#include <windows.h>
#include <shellapi.h>

#include <fstream>
#include <string>

namespace {

std::string utf8(const wchar_t* text) {
  const int needed = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(needed > 0 ? needed - 1 : 0), '\0');
  if (needed > 1) ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), needed, nullptr, nullptr);
  return out;
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (count == 2 && std::wstring(arguments[1]) == L"--stay") {
    for (;;) ::Sleep(INFINITE);
  }
  std::wstring own(MAX_PATH * 4, L'\0');
  own.resize(::GetModuleFileNameW(nullptr, own.data(), static_cast<DWORD>(own.size())));
  const std::wstring folder = own.substr(0, own.find_last_of(L'\\'));
  std::string text;
  for (int i = 1; i < count; ++i) text += utf8(arguments[i]) + "\n";
  // Written under another name first, so a reader never sees half of it.
  const std::wstring part = folder + L"\\zelmo-pos-arguments.part";
  {
    std::ofstream out(part.c_str(), std::ios::binary);
    out << text;
  }
  ::MoveFileExW(part.c_str(), (folder + L"\\zelmo-pos-arguments.txt").c_str(), MOVEFILE_REPLACE_EXISTING);
  return 0;
}
