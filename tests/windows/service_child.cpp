// A small Windows program the tests start as the service. What it does is chosen by the
// variable ZELMO_TEST_CHILD in the environment it inherits:
//   streams  writes lines to both streams and ends with exit code 3
//   report   writes its environment, its working folder and whether a handle the test
//            left inheritable (ZELMO_TEST_FOREIGN_HANDLE) reached it, then ends
//   wait     writes "pid <id>" and waits until it is terminated
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <string>

namespace {

std::string utf8(const wchar_t* text) {
  const int needed = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(needed > 0 ? needed - 1 : 0), '\0');
  if (needed > 1) ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), needed, nullptr, nullptr);
  return out;
}

void write(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

int report() {
  wchar_t* block = ::GetEnvironmentStringsW();
  for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1)
    write(stdout, "env " + utf8(entry) + "\n");
  ::FreeEnvironmentStringsW(block);
  wchar_t folder[MAX_PATH * 4];
  ::GetCurrentDirectoryW(MAX_PATH * 4, folder);
  write(stdout, "cwd " + utf8(folder) + "\n");
  if (const char* value = std::getenv("ZELMO_TEST_FOREIGN_HANDLE")) {
    const auto handle = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(std::strtoll(value, nullptr, 10)));
    DWORD flags = 0;
    write(stdout, std::string("foreign handle ") + (::GetHandleInformation(handle, &flags) ? "present" : "absent") + "\n");
  }
  return 0;
}

}  // namespace

int main() {
  // Bytes go out exactly as written: no "\n" to "\r\n" translation.
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  const char* mode = std::getenv("ZELMO_TEST_CHILD");
  const std::string chosen = mode != nullptr ? mode : "";
  if (chosen == "streams") {
    write(stdout, "one\r\ntwo\n");
    write(stderr, "err line\n");
    write(stdout, "50%\r");
    ::Sleep(100);
    write(stdout, "bad \xFF byte\n   \n");
    write(stdout, "no ending");
    return 3;
  }
  if (chosen == "report") return report();
  if (chosen == "wait") {
    write(stdout, "pid " + std::to_string(::GetCurrentProcessId()) + "\n");
    for (;;) ::Sleep(INFINITE);
  }
  write(stderr, "unknown ZELMO_TEST_CHILD\n");
  return 64;
}
