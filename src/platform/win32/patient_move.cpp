// Renames that wait out a brief hold on a file by another program.
#include "platform/win32/patient_move.hpp"

#include <chrono>

namespace zelmo::platform::win32 {
namespace {

// Scanners hold a new file for a moment; a hold much longer than this is not brief.
constexpr std::chrono::milliseconds PATIENCE{2000};
constexpr DWORD PAUSE_MS = 25;

bool held_by_another_program(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_LOCK_VIOLATION;
}

}  // namespace

DWORD move_file_patiently(const std::filesystem::path& from, const std::filesystem::path& to, DWORD flags) {
  const auto give_up = std::chrono::steady_clock::now() + PATIENCE;
  for (;;) {
    if (::MoveFileExW(from.c_str(), to.c_str(), flags)) return 0;
    const DWORD error = ::GetLastError();
    if (!held_by_another_program(error) || std::chrono::steady_clock::now() >= give_up) return error;
    ::Sleep(PAUSE_MS);
  }
}

}  // namespace zelmo::platform::win32
