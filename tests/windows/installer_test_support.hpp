#pragma once
// Helpers of the Windows installer tests: known folders, running a program to its end, and
// a local server that offers update packages.

#include <httplib.h>

#include "windows_test_support.hpp"

#include <windows.h>
#include <shlobj.h>

#include "platform/win32/command_line.hpp"
#include "platform/win32/windows_text.hpp"

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

namespace zelmo::windows_test {

inline fs::path known_folder(const KNOWNFOLDERID& id) {
  wchar_t* folder = nullptr;
  EXPECT_EQ(::SHGetKnownFolderPath(id, 0, nullptr, &folder), S_OK);
  fs::path path(folder);
  ::CoTaskMemFree(folder);
  return path;
}

struct Finished {
  DWORD code = 259;
  std::string output;  // standard output and error together
};

// Runs a program to its end, its output going to a file; its exit code and that output.
// `raw_tail` goes at the end of the command line as it is (NSIS reads "_?=" unquoted only).
inline Finished run(const fs::path& program, const std::vector<std::wstring>& arguments, const fs::path& output_file,
             const std::wstring& raw_tail = {}) {
  std::wstring command_line = platform::win32::quote_argument(program.native());
  for (const auto& argument : arguments) command_line += L" " + platform::win32::quote_argument(argument);
  if (!raw_tail.empty()) command_line += L" " + raw_tail;
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE output = ::CreateFileW(output_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(output, INVALID_HANDLE_VALUE);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = output;
  startup.hStdError = output;
  PROCESS_INFORMATION started{};
  Finished finished;
  EXPECT_TRUE(::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                               nullptr, &startup, &started));
  ::CloseHandle(output);
  // Bounded: a program that does not end is ended by the test, and its result says so.
  const bool ended = ::WaitForSingleObject(started.hProcess, 300000) == WAIT_OBJECT_0;
  if (!ended) {
    ::TerminateProcess(started.hProcess, 1);
    ::WaitForSingleObject(started.hProcess, 60000);
  }
  ::GetExitCodeProcess(started.hProcess, &finished.code);
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  finished.output = read_bytes(output_file);
  std::erase(finished.output, '\r');  // the C runtime's text mode ends lines with "\r\n"
  if (!ended) {
    finished.code = 259;  // STILL_ACTIVE: never a program's own result here
    finished.output += "\n(" + platform::win32::path_text(program) + " did not end within 300 s; the test ended it)";
  }
  return finished;
}

// Serves package files, each under its own path, on a port of its own.
class PackageServer {
 public:
  explicit PackageServer(const std::vector<std::pair<std::string, fs::path>>& packages) {
    for (const auto& [path, file] : packages) {
      auto content = std::make_shared<const std::string>(read_bytes(file));
      if (content->empty()) missing_ = true;
      server_.Get(path, [this, content](const httplib::Request&, httplib::Response& response) {
        ++requests_;
        response.set_content(*content, "application/octet-stream");
      });
    }
    port_ = server_.bind_to_any_port("127.0.0.1");
    serving_ = std::thread([this] { server_.listen_after_bind(); });
  }
  PackageServer(const PackageServer&) = delete;
  PackageServer& operator=(const PackageServer&) = delete;
  ~PackageServer() {
    server_.stop();
    serving_.join();
  }

  bool ready() const { return port_ > 0 && !missing_; }
  std::wstring url(const std::string& path) const {
    return platform::win32::to_wide("http://127.0.0.1:" + std::to_string(port_) + path);
  }
  int requests() const { return requests_; }

 private:
  httplib::Server server_;
  bool missing_ = false;
  int port_ = -1;
  std::atomic<int> requests_{0};
  std::thread serving_;
};

}  // namespace zelmo::windows_test
