#pragma once
// Renames of freshly written files on Windows, which wait out a brief hold by another program.

#include <filesystem>

#include <windows.h>

namespace zelmo::platform::win32 {

// MoveFileExW(from, to, flags); while it fails because another program (an antivirus, the
// search indexer) has one of the files open without allowing its removal, it is tried again
// for up to about two seconds. 0 once moved, else the last error code.
DWORD move_file_patiently(const std::filesystem::path& from, const std::filesystem::path& to, DWORD flags);

}  // namespace zelmo::platform::win32
