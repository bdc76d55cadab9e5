#pragma once
// The name of a folder's local channel on Windows: a named pipe of the logon session.

#include <filesystem>
#include <string>

namespace zelmo::platform::win32 {

// "\\.\pipe\zelmo-<session id>-<hash of the folder's path>-<name>"
std::wstring session_pipe_name(const std::filesystem::path& folder, const std::string& name);

}  // namespace zelmo::platform::win32
