// Launching scripted services through the real launch path (pipes, readers, waiter, queue,
// relay) against the fake application, and stopping them.
#include "eventually.hpp"
#include "fake_app.hpp"
#include "process_alive.hpp"
#include "service/launch.hpp"
#include "service/service_process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace zelmo::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

template <typename Predicate>
bool eventually(Predicate predicate) {
  return testing::eventually(predicate, 20s);
}

class Launch : public ::testing::Test {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/zelmo-launch-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    locations_ = data_locations_under(root_ / "data", root_ / "config", root_ / "opt" / "zelmo-pos", "com.zelmo.pos");
    fs::create_directories(root_ / "opt");
  }
  void TearDown() override {
    app_.reset();  // joins the service's threads (the slot kills a service still running)
    fs::remove_all(root_);
  }

  fs::path script(const std::string& body) {
    const fs::path path = root_ / "opt" / "zelmo-sidecar";
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

  Result<void> launch(const fs::path& executable) {
    RelayOutput output{
        [this](std::string_view text) {
          std::scoped_lock lock(mutex_);
          stdout_ += text;
        },
        [this](std::string_view text) {
          std::scoped_lock lock(mutex_);
          stderr_ += text;
        },
    };
    return launch_service_executable(
        handle(), executable, locations_, secrets_,
        [this](framework::AppHandle, std::shared_ptr<RecentOutput> recent, std::shared_ptr<ServiceExited> exited) {
          started_.set_value({std::move(recent), std::move(exited)});
        },
        std::move(output));
  }

  framework::AppHandle handle() { return framework::AppHandle(app_); }

  // What the startup thread was given.
  std::pair<std::shared_ptr<RecentOutput>, std::shared_ptr<ServiceExited>> startup_arguments() {
    auto future = started_.get_future();
    EXPECT_EQ(future.wait_for(20s), std::future_status::ready);
    return future.get();
  }

  bool ended(const ServiceExited& exited) {
    return eventually([&] { return exited.load(std::memory_order_acquire); });
  }

  std::string out() {
    std::scoped_lock lock(mutex_);
    return stdout_;
  }
  std::string err() {
    std::scoped_lock lock(mutex_);
    return stderr_;
  }
  std::vector<std::string> recent_lines(const RecentOutput& recent) {
    std::scoped_lock lock(recent.mutex);
    return {recent.lines.begin(), recent.lines.end()};
  }

  fs::path root_;
  DataLocations locations_;
  Secretos secrets_{"jwt-test-value", "scanner-test-value", "db-test-value"};
  std::shared_ptr<testing::FakeApp> app_ = std::make_shared<testing::FakeApp>();
  std::promise<std::pair<std::shared_ptr<RecentOutput>, std::shared_ptr<ServiceExited>>> started_;
  std::mutex mutex_;
  std::string stdout_;
  std::string stderr_;
};

TEST_F(Launch, RelaysBothStreamsToStandardOutputAndReportsTheExitCodeLast) {
  ASSERT_TRUE(launch(script(R"(printf 'one\r\ntwo\n'
printf 'err line\n' >&2
printf '50%%\r'
sleep 0.1
printf 'bad \377 byte\n   \n'
printf 'no ending'
exit 3)")).has_value());
  auto [recent, exited] = startup_arguments();
  ASSERT_TRUE(ended(*exited));

  std::string output = out();
  const auto err_line = output.find("err line\n");
  ASSERT_NE(err_line, std::string::npos);
  output.erase(err_line, 9);
  EXPECT_EQ(output, "one\r\ntwo\n50%\rbad \xEF\xBF\xBD byte\n   \nno ending");
  EXPECT_EQ(err(), "[sidecar] termin\xC3\xB3 con c\xC3\xB3" "digo Some(3)\n");

  auto lines = recent_lines(*recent);
  EXPECT_EQ(std::erase(lines, "err line"), 1u);
  // "50%\r" is a line of its own when it was read alone, which the pause makes likely but a
  // very busy machine can't promise; the splitting rule itself is tested on its own.
  if (lines.size() == 4) {
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "50%\rbad \xEF\xBF\xBD byte", "no ending"}));
  } else {
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "50%\r", "bad \xEF\xBF\xBD byte", "no ending"}));
  }

  const auto slot = app_->state().try_get<ServiceProcessSlot>();
  ASSERT_TRUE(slot);
  std::scoped_lock lock(slot->mutex);
  EXPECT_TRUE(slot->process.has_value());  // kept until the exit event
}

TEST_F(Launch, TheServiceInheritsNoDescriptorBeyondItsThreeStreams) {
  // A descriptor left without close-on-exec, as a library might.
  const int null_fd = ::open("/dev/null", O_RDONLY);
  const int stray = ::fcntl(null_fd, F_DUPFD, 60);
  ::close(null_fd);
  ASSERT_GE(stray, 60);
  const fs::path listing = root_ / "fds.txt";
  const auto launched = launch(script("ls /proc/self/fd > '" + listing.string() + "'"));
  ::close(stray);
  ASSERT_TRUE(launched.has_value());
  auto [recent, exited] = startup_arguments();
  ASSERT_TRUE(ended(*exited));
  std::ifstream in(listing);
  std::vector<std::string> fds;
  for (std::string fd; in >> fd;) fds.push_back(fd);
  // 0, 1, 2 and the one `ls` opens to read the folder.
  EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2", "3"}));
}

TEST_F(Launch, GivesTheServiceItsEnvironmentAndWorkingFolder) {
  const fs::path env_file = root_ / "env.txt";
  const fs::path cwd_file = root_ / "cwd.txt";
  fs::create_directories(locations_.resource_directory);
  ::setenv("ZELMO_TEST_ENV_OUT", env_file.c_str(), 1);
  ::setenv("node_env", "development", 1);
  ::setenv("Zelmo_Jwt_Secret", "inherited", 1);
  ::setenv("ZELMO_TEST_KEEP", "kept value", 1);
  const auto launched = launch(script("env -0 > \"$ZELMO_TEST_ENV_OUT\"; pwd > \"$ZELMO_TEST_ENV_OUT.cwd\""));
  ::unsetenv("node_env");
  ::unsetenv("Zelmo_Jwt_Secret");
  ::unsetenv("ZELMO_TEST_KEEP");
  ::unsetenv("ZELMO_TEST_ENV_OUT");
  ASSERT_TRUE(launched.has_value()) << launched.error().message;
  auto [recent, exited] = startup_arguments();
  ASSERT_TRUE(ended(*exited));

  std::map<std::string, std::string> seen;
  std::ifstream in(env_file, std::ios::binary);
  for (std::string entry; std::getline(in, entry, '\0');) {
    const auto eq = entry.find('=');
    seen[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  EXPECT_FALSE(seen.contains("node_env"));
  EXPECT_FALSE(seen.contains("Zelmo_Jwt_Secret"));
  EXPECT_EQ(seen["ZELMO_TEST_KEEP"], "kept value");
  EXPECT_EQ(seen["NODE_ENV"], "production");
  EXPECT_EQ(seen["ZELMO_APP_VERSION"], "1.0.2");
  EXPECT_EQ(seen["ZELMO_DB_URL"], "file:" + (root_ / "data" / "com.zelmo.pos" / "zelmo.db").string());
  EXPECT_EQ(seen["ZELMO_UPLOADS_DIR"], (root_ / "data" / "com.zelmo.pos" / "uploads").string());
  EXPECT_EQ(seen["ZELMO_MIGRATIONS_DIR"], (root_ / "opt" / "drizzle").string());
  EXPECT_EQ(seen["ZELMO_STATIC_DIR"], (root_ / "opt" / "ui").string());
  EXPECT_TRUE(seen["ZELMO_JWT_SECRET"] == secrets_.jwt);
  EXPECT_TRUE(seen["ZELMO_SCANNER_TOKEN"] == secrets_.scanner);
  EXPECT_TRUE(seen["ZELMO_DB_ENCRYPTION_KEY"] == secrets_.db);

  std::ifstream cwd(root_ / "env.txt.cwd");
  std::string folder;
  std::getline(cwd, folder);
  EXPECT_EQ(folder, locations_.resource_directory.string());
}

TEST_F(Launch, RelaysAFloodAndVeryLongLinesCompletelyAndInOrder) {
  ASSERT_TRUE(launch(script(R"(seq 1 30000
head -c 100000 /dev/zero | tr '\0' x
echo
head -c 20000 /dev/zero | tr '\0' y
exit 0)")).has_value());
  auto [recent, exited] = startup_arguments();
  ASSERT_TRUE(ended(*exited));
  std::string expected;
  for (int i = 1; i <= 30000; ++i) expected += std::to_string(i) + "\n";
  expected += std::string(100000, 'x') + "\n" + std::string(20000, 'y');
  EXPECT_TRUE(out() == expected);
  EXPECT_EQ(out().size(), expected.size());
  EXPECT_EQ(err(), "[sidecar] termin\xC3\xB3 con c\xC3\xB3" "digo Some(0)\n");
  EXPECT_EQ(recent_lines(*recent).size(), RecentOutput::MAX_LINES);
}

TEST_F(Launch, TerminationWaitsForGrandchildrenHoldingThePipes) {
  ASSERT_TRUE(launch(script("(sleep 0.3; echo late) &\necho early\nexit 0")).has_value());
  auto [recent, exited] = startup_arguments();
  ASSERT_TRUE(ended(*exited));
  EXPECT_EQ(out(), "early\nlate\n");
  EXPECT_EQ(err(), "[sidecar] termin\xC3\xB3 con c\xC3\xB3" "digo Some(0)\n");
}

// The service starts `starter` (a long sleep holding its output pipes), then exits with 4.
void expect_end_reported_while_output_is_held(Launch& test, const std::string& starter) {
  ASSERT_TRUE(test.launch(test.script(starter + "\necho $!\nexit 4")).has_value());
  auto [recent, exited] = test.startup_arguments();
  ASSERT_TRUE(eventually([&] { return test.out().find('\n') != std::string::npos; }));
  const int holder = std::stoi(test.out());
  // Within the 2 s bound and the machine's slowness; the pipes stay open for 600 s.
  const bool reported = test.ended(*exited);
  ::kill(holder, SIGKILL);
  ASSERT_TRUE(reported) << "the end of the service was never reported";
  EXPECT_EQ(test.err(), "[sidecar] termin\xC3\xB3 con c\xC3\xB3" "digo Some(4)\n");
}

TEST_F(Launch, TheEndIsReportedSoonWhenAProcessInTheServicesGroupHoldsItsOutput) {
  expect_end_reported_while_output_is_held(*this, "sleep 600 &");
}

TEST_F(Launch, TheEndIsReportedSoonWhenAProcessThatLeftTheServicesGroupHoldsItsOutput) {
  expect_end_reported_while_output_is_held(*this, "setsid sleep 600 &");
}

TEST_F(Launch, StoppingTheServiceEndsWhatItStartedAndForgetsItsRecord) {
  locations_.service_record_file = root_ / "state" / "com.zelmo.pos" / "service-run.json";
  ASSERT_TRUE(launch(script("sleep 600 &\necho $!\nexec sleep 1000")).has_value());
  auto [recent, exited] = startup_arguments();
  ASSERT_TRUE(eventually([&] { return out().find('\n') != std::string::npos; }));
  const int started_by_service = std::stoi(out());
  ASSERT_TRUE(fs::exists(locations_.service_record_file));
  const auto slot = app_->state().try_get<ServiceProcessSlot>();
  ASSERT_TRUE(slot);
  {
    std::scoped_lock lock(slot->mutex);
    std::ifstream record(locations_.service_record_file);
    std::stringstream text;
    text << record.rdbuf();
    EXPECT_NE(text.str().find("\"pid\": " + std::to_string(slot->process->child->pid())), std::string::npos)
        << text.str();
  }

  stop_service(handle());
  ASSERT_TRUE(ended(*exited));
  const bool gone = eventually([&] { return !testing::process_alive(started_by_service); });
  if (!gone) ::kill(started_by_service, SIGKILL);
  EXPECT_TRUE(gone) << "what the service started outlived the stop";
  EXPECT_FALSE(fs::exists(locations_.service_record_file));
}

TEST_F(Launch, StopKillsTheServiceWithoutWaitingAndItIsReaped) {
  ASSERT_TRUE(launch(script("echo up\nexec sleep 1000")).has_value());
  auto [recent, exited] = startup_arguments();
  ASSERT_TRUE(eventually([&] { return out() == "up\n"; }));
  const auto slot = app_->state().try_get<ServiceProcessSlot>();
  ASSERT_TRUE(slot);
  int pid = 0;
  {
    std::scoped_lock lock(slot->mutex);
    ASSERT_TRUE(slot->process.has_value());
    pid = slot->process->child->pid();
  }
  stop_service(handle());
  {
    std::scoped_lock lock(slot->mutex);
    EXPECT_FALSE(slot->process.has_value());
  }
  ASSERT_TRUE(ended(*exited));
  EXPECT_EQ(err(), "[sidecar] termin\xC3\xB3 con c\xC3\xB3" "digo None\n");
  // Reaped by the waiter: not even a zombie is left.
  EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; }));
  stop_service(handle());  // already empty: nothing happens
}

TEST_F(Launch, StoppingAServiceThatHasEndedIsNoError) {
  ASSERT_TRUE(launch(script("exit 0")).has_value());
  auto [recent, exited] = startup_arguments();
  ASSERT_TRUE(ended(*exited));
  stop_service(handle());
  EXPECT_EQ(err(), "[sidecar] termin\xC3\xB3 con c\xC3\xB3" "digo Some(0)\n");
}

TEST_F(Launch, AMissingExecutableFailsAndRegistersNothing) {
  const auto launched = launch(root_ / "opt" / "zelmo-sidecar");
  ASSERT_FALSE(launched.has_value());
  EXPECT_NE(launched.error().message.find("No such file or directory"), std::string::npos);
  EXPECT_FALSE(app_->state().try_get<ServiceProcessSlot>());
  EXPECT_EQ(started_.get_future().wait_for(0s), std::future_status::timeout);
  stop_service(handle());  // never launched: nothing happens
}

TEST_F(Launch, ANonExecutableFileFailsWithTheSystemsMessage) {
  const fs::path path = script("exit 0");
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  const auto launched = launch(path);
  ASSERT_FALSE(launched.has_value());
  EXPECT_NE(launched.error().message.find("Permission denied"), std::string::npos) << launched.error().message;
  EXPECT_FALSE(app_->state().try_get<ServiceProcessSlot>());
}

}  // namespace
}  // namespace zelmo::service
