// The log file: rotation and its cap (also when the folder refuses renames), the time
// stamps and line handling of the writer, and a writer held up by its file: dropped lines
// are counted and the process's way out is not held up. Every line lost (an emptied file,
// a write the disk refused, a full queue) is counted in a note before the next line that
// gets through.
#include "log/log_writer.hpp"
#include "log/rotating_log_file.hpp"
#include "log/shell_log.hpp"
#include "platform/console.hpp"
#include "unprivileged_child.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <regex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zelmo::log {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string NAME = "zelmo-pos.log";

class LogFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::path(::testing::TempDir()) / ("zelmo-log-" + std::to_string(::getpid()) + "-" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
  }
  void TearDown() override {
    refuse_changes(false);
    fs::remove_all(folder_);
  }

  RotatingLogFile open_log(LogLimits limits) {
    auto folder = platform::LogFolder::open(folder_);
    EXPECT_TRUE(folder) << folder.error().message;
    return RotatingLogFile(std::move(*folder), NAME, limits);
  }

  // Makes the folder refuse new names, renames and removals while its files stay writable:
  // a read-only folder does that to its unprivileged owner (see run_unprivileged).
  bool refuse_changes(bool on) {
    return fs::exists(folder_) && ::chmod(folder_.c_str(), on ? 0500 : 0700) == 0;
  }

  std::string read(const std::string& name) const {
    std::ifstream in(folder_ / name, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }

  std::uintmax_t total_size() const {
    std::uintmax_t total = 0;
    for (const auto& entry : fs::directory_iterator(folder_)) total += entry.file_size();
    return total;
  }

  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder_)) found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  }

  fs::path folder_;
};

std::string numbered_line(int i) { return "line " + std::to_string(i) + " of the service's output\n"; }

TEST_F(LogFolderTest, RotatesThroughItsGenerationsAndStaysUnderTheCap) {
  const LogLimits limits{1000, 3};
  {
    auto log = open_log(limits);
    for (int i = 0; i < 500; ++i) log.append(numbered_line(i));
    EXPECT_TRUE(log.writing());
  }
  EXPECT_EQ(names(), (std::vector<std::string>{NAME, NAME + ".1", NAME + ".2"}));
  for (const auto& name : names()) EXPECT_LE(fs::file_size(folder_ / name), limits.file_bytes) << name;
  EXPECT_LE(total_size(), limits.file_bytes * 3);
  // Oldest to newest, the generations hold consecutive whole lines ending with the last one.
  const std::string joined = read(NAME + ".2") + read(NAME + ".1") + read(NAME);
  EXPECT_TRUE(joined.ends_with(numbered_line(499)));
  const int first = std::stoi(joined.substr(5));
  std::string expected;
  for (int i = first; i < 500; ++i) expected += numbered_line(i);
  EXPECT_EQ(joined, expected);
}

TEST_F(LogFolderTest, LeftoversBiggerThanAFileAreRemovedOrRotatedAway) {
  fs::create_directories(folder_);
  std::ofstream(folder_ / (NAME + ".1")) << std::string(5000, 'x') << "\n";
  std::ofstream(folder_ / NAME) << std::string(3000, 'y') << "\n";
  {
    auto log = open_log({1000, 3});
    log.append("new line\n");
  }
  for (const auto& name : names()) EXPECT_LE(fs::file_size(folder_ / name), 1000u) << name;
  EXPECT_TRUE(read(NAME).ends_with("new line\n"));
}

TEST_F(LogFolderTest, ALineLongerThanAFileIsCutToFit) {
  {
    auto log = open_log({100, 2});
    log.append("short\n" + std::string(500, 'z') + "\nafter\n");
  }
  EXPECT_LE(total_size(), 200u);
  EXPECT_TRUE(read(NAME).ends_with("after\n"));
}

// The numbered lines found in `text`, and the lines its "[log] N lines dropped" notes
// count; every line must be one or the other, whole.
struct LineAccount {
  std::size_t numbered = 0;
  std::size_t dropped = 0;
  std::size_t notes = 0;
  std::vector<std::string> strays;
};

LineAccount account(const std::string& text) {
  static const std::regex numbered(R"(line \d+ of the service's output)");
  static const std::regex note(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z \[log\] (\d+) lines dropped)");
  LineAccount counted;
  std::istringstream lines(text);
  std::smatch found;
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_match(line, numbered)) {
      ++counted.numbered;
    } else if (std::regex_match(line, found, note)) {
      counted.dropped += std::stoul(found[1]);
      ++counted.notes;
    } else {
      counted.strays.push_back(line);
    }
  }
  return counted;
}

TEST_F(LogFolderTest, AFolderThatRefusesRenamesEmptiesTheFileInsteadAndKeepsTheCap) {
  testing::run_unprivileged([&] {
    const LogLimits limits{1000, 4};
    auto log = open_log(limits);
    log.append(numbered_line(0));
    ASSERT_TRUE(refuse_changes(true));
    for (int i = 1; i < 400; ++i) log.append(numbered_line(i));
    EXPECT_TRUE(log.writing());
    EXPECT_EQ(names(), std::vector<std::string>{NAME});
    EXPECT_LE(total_size(), limits.file_bytes);
    EXPECT_TRUE(read(NAME).ends_with(numbered_line(399)));
  });
}

TEST_F(LogFolderTest, ARotationThatFailsCountsTheLinesOfTheEmptiedFileAndLosesNoOlderOne) {
  struct Case {
    std::string name;
    LogLimits limits;
    std::function<bool()> break_rotation;  // false: can't be done on this file system
  };
  const std::vector<Case> cases = {
      {"a folder that refuses renames", {1000, 4}, [&] { return refuse_changes(true); }},
      {"an older generation's name taken by a folder", {1000, 3}, [&] {
         fs::create_directories(folder_ / (NAME + ".2") / "inside");
         return true;
       }},
  };
  // As an unprivileged user: root's writes ignore the read-only folder.
  testing::run_unprivileged([&] {
    // Enough to fill the file once and a half: it is emptied exactly once.
    constexpr int LINES = 45;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      refuse_changes(false);
      fs::remove_all(folder_);
      fs::create_directories(folder_);
      std::ofstream(folder_ / (NAME + ".1")) << "an older generation\n";
      {
        auto log = open_log(c.limits);
        log.append(numbered_line(0));
        if (!c.break_rotation()) {
          std::cerr << "case `" << c.name << "` can't be made on this file system\n";
          continue;
        }
        for (int i = 1; i < LINES; ++i) log.append(numbered_line(i));
        EXPECT_TRUE(log.writing());
      }
      EXPECT_LE(fs::file_size(folder_ / NAME), c.limits.file_bytes);
      EXPECT_TRUE(read(NAME).ends_with(numbered_line(LINES - 1)));
      // Nothing older is lost on the way, and every line of the live file is accounted for.
      EXPECT_EQ(read(NAME + ".1"), "an older generation\n");
      const LineAccount counted = account(read(NAME));
      EXPECT_TRUE(counted.strays.empty()) << counted.strays.front();
      EXPECT_EQ(counted.notes, 1u);
      EXPECT_EQ(counted.numbered + counted.dropped, static_cast<std::size_t>(LINES))
          << "kept " << counted.numbered << ", counted as dropped " << counted.dropped;
    }
  });
}

// The disk refuses writes past `limit` bytes of a file (as a full one does), for as long as
// it lives: the process's file-size limit, with its signal ignored so the write just fails.
class DiskLimit {
 public:
  explicit DiskLimit(rlim_t limit) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_signal_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    lowered.rlim_cur = limit;
    set_ = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
  }
  ~DiskLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_signal_);
  }
  DiskLimit(const DiskLimit&) = delete;
  DiskLimit& operator=(const DiskLimit&) = delete;
  bool set() const { return set_; }

 private:
  rlimit saved_{};
  void (*previous_signal_)(int) = SIG_DFL;
  bool set_ = false;
};

TEST_F(LogFolderTest, LinesTheDiskRefusedAreCountedBeforeTheNextLineThatGetsThrough) {
  struct Case {
    std::string name;
    std::size_t room;  // bytes the disk still takes when it fills
    std::vector<std::string> strays;
  };
  const std::vector<Case> cases = {
      {"full between two lines", 0, {}},
      // The start of the line cut short stays, ended, on a line of its own.
      {"full in the middle of a line", 7, {"line 10"}},
  };
  auto batch = [](int from, int to) {
    std::string lines;
    for (int i = from; i < to; ++i) lines += numbered_line(i);
    return lines;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder_);
    {
      auto log = open_log({1 << 20, 2});
      log.append(batch(0, 10));
      {
        const DiskLimit full(static_cast<rlim_t>(fs::file_size(folder_ / NAME) + c.room));
        ASSERT_TRUE(full.set());
        log.append(batch(10, 20));
        log.append(batch(20, 30));
        log.count_dropped(5);  // lines a full queue dropped meanwhile
      }
      log.append(batch(30, 40));
      EXPECT_TRUE(log.writing());
    }
    const std::string text = read(NAME);
    const LineAccount counted = account(text);
    EXPECT_EQ(counted.strays, c.strays) << text;
    EXPECT_EQ(counted.notes, 1u) << text;
    EXPECT_EQ(counted.numbered, 20u) << text;
    EXPECT_EQ(counted.dropped, 20u + 5u) << text;
    // The note stands right before the first line that got through after the loss.
    const auto note = text.find("[log] 25 lines dropped\n");
    ASSERT_NE(note, std::string::npos) << text;
    EXPECT_EQ(text.find(numbered_line(30)), text.find('\n', note) + 1);
  }
}

TEST_F(LogFolderTest, AFolderThatRefusesNewFilesMeansNoLogAndNoError) {
  testing::run_unprivileged([&] {
    fs::create_directories(folder_);
    ASSERT_TRUE(refuse_changes(true));
    const auto log = start_shell_log(folder_, {1000, 4});
    ASSERT_FALSE(log);
    EXPECT_NE(log.error().message.find(NAME), std::string::npos) << log.error().message;
    EXPECT_TRUE(names().empty());
  });
}

// ---- the writer ----

TEST_F(LogFolderTest, EachLineGetsATimeStampAndAnEndingOfItsOwn) {
  {
    LogWriter writer(open_log({1 << 20, 2}));
    writer.copy(platform::ConsoleStream::Output, "uno\r\ndos\n");
    writer.copy(platform::ConsoleStream::Error, "[sidecar] terminó con código Some(3)\n");
    writer.copy(platform::ConsoleStream::Error, "sin final");
    writer.copy(platform::ConsoleStream::Output, "50%\r");
    writer.copy(platform::ConsoleStream::Output, "\n");
    writer.copy(platform::ConsoleStream::Output, "75%\raviso\n");
  }
  const std::string stamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z )";
  const std::regex expected(stamp + "uno\n" + stamp + "dos\n" + stamp + "\\[sidecar\\] terminó con código Some\\(3\\)\n" +
                            stamp + "sin final\n" + stamp + "50%\n" + stamp + "75%\n" + stamp + "aviso\n");
  EXPECT_TRUE(std::regex_match(read(NAME), expected)) << read(NAME);
}

TEST(LogTime, IsUtcWithMilliseconds) {
  using namespace std::chrono;
  const auto time = sys_days{2026y / December / 16} + 6h + 51min + 9s + 7ms;
  EXPECT_EQ(format_log_time(time), "2026-12-16T06:51:09.007Z");
}

TEST_F(LogFolderTest, AVeryLongLineIsCutAndMarked) {
  {
    LogWriter writer(open_log({1 << 20, 2}), QueueLimits{1 << 20, 100});
    writer.copy(platform::ConsoleStream::Output, std::string(1000, 'a') + "\n");
  }
  const std::string content = read(NAME);
  EXPECT_TRUE(content.ends_with(" " + std::string(100, 'a') + " [...]\n")) << content;
}

// The log file is a pipe nobody reads yet: the writer blocks on it as on a hung disk.
class BlockedWriterTest : public LogFolderTest {
 protected:
  void SetUp() override {
    LogFolderTest::SetUp();
    fs::create_directories(folder_);
    ASSERT_EQ(::mkfifo((folder_ / NAME).c_str(), 0600), 0);
    reader_ = ::open((folder_ / NAME).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader_, 0);
  }
  void TearDown() override {
    if (reader_ >= 0) ::close(reader_);
    LogFolderTest::TearDown();
  }

  // Reads the pipe until `done` holds for what came out, or a generous time has passed.
  std::string drain_until(const std::function<bool(const std::string&)>& done) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    char buffer[65536];
    while (!done(out) && std::chrono::steady_clock::now() < deadline) {
      const ssize_t n = ::read(reader_, buffer, sizeof buffer);
      if (n > 0) out.append(buffer, static_cast<std::size_t>(n));
      else std::this_thread::sleep_for(5ms);
    }
    return out;
  }

  int reader_ = -1;
};

// Lines that reached the pipe, and the lines its "[log] N lines dropped" notes count.
struct Tally {
  std::size_t kept = 0;
  std::size_t dropped = 0;
  std::size_t notes = 0;
};

Tally tally(const std::string& out) {
  Tally counted;
  for (std::size_t at = out.find("Z line "); at != std::string::npos; at = out.find("Z line ", at + 1)) ++counted.kept;
  const std::regex note(R"(Z \[log\] (\d+) lines dropped\n)");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), note); it != std::sregex_iterator(); ++it) {
    counted.dropped += std::stoul((*it)[1]);
    ++counted.notes;
  }
  return counted;
}

TEST_F(BlockedWriterTest, AFullQueueDropsLinesAndCountsThemInsteadOfBlocking) {
  constexpr std::size_t LINES = 20000;
  auto writer = std::make_unique<LogWriter>(open_log({1ull << 40, 1}), QueueLimits{4096, 1024});
  // Far more than the pipe and the queue hold together; none of these calls may wait.
  for (std::size_t i = 0; i < LINES; ++i) writer->copy(platform::ConsoleStream::Output, numbered_line(static_cast<int>(i)));
  const std::string out = drain_until([](const std::string& got) {
    const Tally counted = tally(got);
    return counted.kept + counted.dropped == LINES;
  });
  writer.reset();
  const Tally counted = tally(out);
  EXPECT_EQ(counted.kept + counted.dropped, LINES);
  EXPECT_GT(counted.kept, 0u);
  EXPECT_GT(counted.notes, 0u);
}

TEST_F(BlockedWriterTest, FinishingGivesUpOnAWriterThatCannotWrite) {
  auto writer = std::make_unique<LogWriter>(open_log({1ull << 40, 1}));
  for (int i = 0; i < 5000; ++i) writer->copy(platform::ConsoleStream::Output, numbered_line(i));
  const auto started = std::chrono::steady_clock::now();
  writer->finish(200ms);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  writer->copy(platform::ConsoleStream::Output, "after the end\n");
  // Once the pipe is read the writer gets through what it held and ends.
  const std::string out = drain_until([](const std::string& got) { return got.find(numbered_line(4999)) != std::string::npos; });
  writer.reset();
  EXPECT_NE(out.find(numbered_line(4999)), std::string::npos);
  EXPECT_EQ(out.find("after the end"), std::string::npos);
}

TEST_F(LogFolderTest, AFlushWritesWhatIsQueuedAndTheLogGoesOnTakingLines) {
  LogWriter writer(open_log({1 << 20, 2}));
  {
    const platform::ConsoleCopyAttachment attached(writer);
    platform::console_write(platform::ConsoleStream::Error, "[updater] before becoming another version\n");
    platform::flush_console_copy(60s);
    EXPECT_TRUE(read(NAME).ends_with(" [updater] before becoming another version\n")) << read(NAME);
    // Becoming the other version failed: this process goes on, and so does its log.
    platform::console_write(platform::ConsoleStream::Error, "[updater] that version could not be started\n");
    platform::finish_console_copy(60s);
  }
  EXPECT_TRUE(read(NAME).ends_with(" [updater] that version could not be started\n")) << read(NAME);
}

// The process's last line stays the file's last, though other threads (the service's relay)
// go on writing until the process is gone.
TEST_F(LogFolderTest, TheLastLineStaysLastWhateverIsWrittenAfterIt) {
  LogWriter writer(open_log({1 << 20, 2}));
  {
    const platform::ConsoleCopyAttachment attached(writer);
    platform::console_write(platform::ConsoleStream::Error, "[sidecar] antes\n");
    platform::console_copy_only_last(platform::ConsoleStream::Error, "[zelmo-pos] fin: c\xC3\xB3" "digo 0, SIGTERM\n");
    platform::console_write(platform::ConsoleStream::Error, "[sidecar] termin\xC3\xB3 con c\xC3\xB3" "digo None\n");
    platform::finish_console_copy(60s);
  }
  const std::string content = read(NAME);
  EXPECT_TRUE(content.ends_with(" [zelmo-pos] fin: c\xC3\xB3" "digo 0, SIGTERM\n")) << content;
  EXPECT_NE(content.find(" [sidecar] antes\n"), std::string::npos) << content;
  EXPECT_EQ(content.find("None"), std::string::npos) << content;
}

TEST(ConsoleCopy, ReceivesWhatTheConsoleWritesWhileAttached) {
  struct Recording final : platform::ConsoleCopy {
    std::string seen;
    void copy(platform::ConsoleStream stream, std::string_view text) noexcept override {
      seen += stream == platform::ConsoleStream::Error ? "E:" : "O:";
      seen += text;
    }
    void finish(std::chrono::milliseconds) noexcept override { seen += "finish"; }
    void flush(std::chrono::milliseconds) noexcept override { seen += "flush"; }
  } recording;
  {
    const platform::ConsoleCopyAttachment attached(recording);
    platform::console_write(platform::ConsoleStream::Error, "[updater] x\n");
    platform::console_write(platform::ConsoleStream::Output, "");
    platform::flush_console_copy(1ms);
    platform::finish_console_copy(1ms);
  }
  platform::console_write(platform::ConsoleStream::Error, "not copied\n");
  platform::console_flush(platform::ConsoleStream::Error);
  EXPECT_EQ(recording.seen, "E:[updater] x\nO:flushfinish");
}

}  // namespace
}  // namespace zelmo::log
