// One shell per session, the Windows side (a byte lock on a file and a named pipe): a killed
// shell never blocks the next start; the pipe is the logon session's, made first by its
// listener and open to its user alone. The cases of every platform are in
// tests/unit/shell/single_instance_test.cpp, run under Wine as windows.unit.shell.
#include "shell/single_instance.hpp"
#include "shell/single_instance_fixture.hpp"
#include "windows_test_support.hpp"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include "platform/session_channel.hpp"
#include "platform/win32/command_line.hpp"
#include "platform/win32/session_pipe_name.hpp"
#include "platform/win32/windows_text.hpp"

namespace zelmo::windows_test {
namespace {

using shell::claim_session;
using shell::HandedOver;
using shell::SessionInstance;
using testing::holds_session;

using WindowsSingleInstance = testing::InstanceFolderTest;

TEST_F(WindowsSingleInstance, AKilledShellDoesNotBlockTheNextStart) {
  const fs::path holder = test_folder() / "session_holder.exe";
  std::wstring command_line =
      platform::win32::quote_argument(holder.native()) + L" " + platform::win32::quote_argument(folder_.native());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  ASSERT_TRUE(::CreateProcessW(holder.c_str(), command_line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                               nullptr, &startup, &started));
  ::CloseHandle(started.hThread);
  const bool held = eventually([&] {
    return fs::exists(folder_ / "held") || ::WaitForSingleObject(started.hProcess, 0) == WAIT_OBJECT_0;
  });
  DWORD code = 0;
  EXPECT_TRUE(held && ::GetExitCodeProcess(started.hProcess, &code) && code == STILL_ACTIVE)
      << "the holder did not take the session (exit code " << code << ")";
  ::TerminateProcess(started.hProcess, 1);
  ::WaitForSingleObject(started.hProcess, 60000);
  ::CloseHandle(started.hProcess);

  auto next = claim_session(folder_, 10s);
  ASSERT_TRUE(holds_session(next)) << (next ? "the killed shell still holds the session" : next.error().message);
  auto& instance = std::get<std::unique_ptr<SessionInstance>>(*next);
  instance->answer_later_starts([] {});
  auto later = claim_session(folder_, 10s);
  ASSERT_TRUE(later) << later.error().message;
  EXPECT_TRUE(std::holds_alternative<HandedOver>(*later));
}

TEST_F(WindowsSingleInstance, ThePipeIsTheSessionsOwnMadeFirstAndOpenToThisUserAlone) {
  auto folder = platform::PrivateFolder::open(folder_);
  ASSERT_TRUE(folder) << folder.error().message;
  auto first = platform::LocalListener::listen(*folder, "instance.sock");
  ASSERT_TRUE(first) << first.error().message;
  // Whoever creates the name first keeps it: a second server of that name is refused.
  EXPECT_FALSE(platform::LocalListener::listen(*folder, "instance.sock")) << "a second server shares the name";

  DWORD session = 0;
  ASSERT_TRUE(::ProcessIdToSessionId(::GetCurrentProcessId(), &session));
  const std::wstring name = platform::win32::session_pipe_name(folder_, "instance.sock");
  EXPECT_TRUE(name.starts_with(L"\\\\.\\pipe\\zelmo-" + std::to_wstring(session) + L"-"))
      << platform::win32::to_utf8(name);

  PACL rules = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(::GetNamedSecurityInfoW(name.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &rules,
                                    nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_NE(rules, nullptr);
  EXPECT_EQ(rules->AceCount, 1) << "anybody but the user is admitted";
  void* entry = nullptr;
  if (rules->AceCount >= 1 && ::GetAce(rules, 0, &entry)) {
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    wchar_t* user = nullptr;
    ASSERT_TRUE(::ConvertSidToStringSidW(const_cast<DWORD*>(&allowed->SidStart), &user));
    EXPECT_EQ(platform::win32::to_utf8(user), platform::current_user());
    ::LocalFree(user);
  }
  ::LocalFree(descriptor);
}

}  // namespace
}  // namespace zelmo::windows_test
