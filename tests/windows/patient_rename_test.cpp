// Renames on Windows wait out another program (an antivirus, the indexer) that holds a file
// for a moment without allowing its removal.
#include "platform/log_folder.hpp"
#include "windows_test_support.hpp"

#include <windows.h>

#include <atomic>
#include <future>

namespace zelmo::windows_test {
namespace {

TEST(WindowsRename, ALogFileHeldForAMomentByAnotherProgramIsStillRotated) {
  ScratchFolder scratch;
  auto folder = platform::LogFolder::open(scratch.path() / "logs");
  ASSERT_TRUE(folder) << folder.error().message;
  write_bytes(folder->path() / "zelmo-pos.log", "current\n");
  // Opened as a scanner does: others may read and write, but not remove or rename it.
  const HANDLE held = ::CreateFileW((folder->path() / "zelmo-pos.log").c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                    nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  std::atomic<bool> started{false};
  auto renamed = std::async(std::launch::async, [&] {
    started = true;
    return folder->rename("zelmo-pos.log", "zelmo-pos.log.1");
  });
  // Let go once the rename is under way: a rename that gave up at the first refusal has
  // failed by then, one that waits goes through.
  EXPECT_TRUE(eventually([&] { return started.load(); }));
  ::CloseHandle(held);
  const auto outcome = renamed.get();
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(*outcome, platform::LogFolder::Renamed::Done);
  EXPECT_EQ(read_bytes(folder->path() / "zelmo-pos.log.1"), "current\n");
}

}  // namespace
}  // namespace zelmo::windows_test
