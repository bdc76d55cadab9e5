// The service started through the real launch path (CreateProcessW, pipes, readers,
// waiter, relay) with Windows test children and the stand-in service, and stopped.
#include "fake_app.hpp"
#include "service/launch.hpp"
#include "service/service_process.hpp"
#include "shell/readiness_probe.hpp"
#include "windows_test_support.hpp"

#include <windows.h>

#include <algorithm>
#include <future>
#include <map>
#include <mutex>

namespace zelmo::windows_test {
namespace {

using service::RecentOutput;
using service::ServiceExited;

// Sets a variable of this process for the test's duration; the service inherits it.
class ScopedVariable {
 public:
  // Sets the variable in this process's own environment, so a service started afterwards inherits
  // it. Only the pointer to the name is kept, not a copy, so the name must outlive the object;
  // every use here passes a wide literal.
  ScopedVariable(const wchar_t* name, const std::wstring& value) : name_(name) { ::SetEnvironmentVariableW(name, value.c_str()); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;
  // Passing null deletes the variable, so a mode or value set by one test never reaches the
  // service of the next.
  ~ScopedVariable() { ::SetEnvironmentVariableW(name_, nullptr); }

 private:
  const wchar_t* name_;
};

// Each test gets a fresh scratch folder, data locations under it, its own FakeApp, and a promise
// that the launch's startup callback fulfils.
class WindowsLaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    // The report test expects the data folder to be Roaming/com.zelmo.pos under this scratch
    // folder and the service's working folder to be locations_.resource_directory.
    locations_ = service::data_locations_under(scratch_.path() / "Roaming", scratch_.path() / "Local",
                                               scratch_.path() / "Programs" / "Zelmo POS" / "zelmo-pos.exe",
                                               "com.zelmo.pos");
    // The service is started in the resource folder, so that folder has to exist before any
    // launch.
    fs::create_directories(locations_.resource_directory);
  }
  void TearDown() override { app_.reset(); }

  // Relayed text arrives on threads other than the test's, so each append to stdout_ or stderr_
  // holds mutex_, the same lock out() and err() take.
  Result<void> launch(const fs::path& executable) {
    service::RelayOutput output{
        [this](std::string_view text) {
          std::scoped_lock lock(mutex_);
          stdout_ += text;
        },
        [this](std::string_view text) {
          std::scoped_lock lock(mutex_);
          stderr_ += text;
        },
    };
    // The started callback moves its two shared objects into the promise; startup_arguments()
    // reads them from there.
    return service::launch_service_executable(
        framework::AppHandle(app_), executable, locations_, secrets_,
        [this](framework::AppHandle, std::shared_ptr<RecentOutput> recent, std::shared_ptr<ServiceExited> exited) {
          started_.set_value({std::move(recent), std::move(exited)});
        },
        std::move(output));
  }

  // A promise hands out its future only once, so each test may call this at most once.
  std::pair<std::shared_ptr<RecentOutput>, std::shared_ptr<ServiceExited>> startup_arguments() {
    auto future = started_.get_future();
    EXPECT_EQ(future.wait_for(60s), std::future_status::ready);
    return future.get();
  }
  // Returns a copy taken under the lock, so the caller gets a fixed snapshot while the reader
  // threads keep appending.
  std::string out() {
    std::scoped_lock lock(mutex_);
    return stdout_;
  }
  std::string err() {
    std::scoped_lock lock(mutex_);
    return stderr_;
  }

  // The test child is expected to be built into the same folder as this test.
  static fs::path child() { return test_folder() / "service_child.exe"; }

  ScratchFolder scratch_;
  service::DataLocations locations_;
  // The report test expects these three values in the service's environment, and the last test
  // checks that the jwt value never shows up in the relayed output.
  service::Secretos secrets_{"jwt-test-value", "scanner-test-value", "db-test-value"};
  std::shared_ptr<testing::FakeApp> app_ = std::make_shared<testing::FakeApp>();
  std::promise<std::pair<std::shared_ptr<RecentOutput>, std::shared_ptr<ServiceExited>>> started_;
  std::mutex mutex_;
  std::string stdout_;
  std::string stderr_;
};

TEST_F(WindowsLaunch, RelaysBothStreamsInOrderAndReportsExitCodeThreeLast) {
  ScopedVariable mode(L"ZELMO_TEST_CHILD", L"streams");
  ASSERT_TRUE(launch(child()).has_value());
  auto [recent, exited] = startup_arguments();
  ASSERT_TRUE(eventually([&] { return exited->load(std::memory_order_acquire); }));
  std::string output = out();
  // The child's "err line" also shows up in the stdout relay, at a place that depends on which
  // pipe is read first. It is found and cut out, 9 bytes being the length of "err line\n", before
  // the rest is compared in order.
  const auto error_line = output.find("err line\n");
  ASSERT_NE(error_line, std::string::npos);
  output.erase(error_line, 9);
  // The lone 0xFF byte comes back as EF BF BD, the UTF-8 replacement character. The bare "\r", the
  // line of spaces and the unterminated last piece pass through unchanged.
  EXPECT_EQ(output, "one\r\ntwo\n50%\rbad \xEF\xBF\xBD byte\n   \nno ending");
  // The stderr relay carries only the exit report, which gives the child's code 3 as Some(3).
  EXPECT_EQ(err(), "[sidecar] termin\xC3\xB3 con c\xC3\xB3" "digo Some(3)\n");
  std::scoped_lock lock(recent->mutex);
  // The last unterminated piece still counts as a line of recent output. The lock guards against
  // the reader threads that fill it.
  EXPECT_TRUE(std::ranges::find(recent->lines, "no ending") != recent->lines.end());
}

TEST_F(WindowsLaunch, TheServiceGetsTheNineVariablesItsFolderAndNoOtherHandle) {
  ScopedVariable mode(L"ZELMO_TEST_CHILD", L"report");
  // A lower-case name is set on purpose: after the names are upper-cased, NODE_ENV must appear
  // exactly once, with the service's value and not the inherited one.
  ScopedVariable inherited_case(L"node_env", L"development");
  ScopedVariable kept(L"ZELMO_TEST_KEEP", L"kept value \u00e9");
  // An inheritable handle of this process that is not one of the service's streams.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  // The child reads the numeric handle value from the environment and asks GetHandleInformation
  // about it. "absent" means the launch did not pass this inheritable handle to the service.
  HANDLE foreign = ::CreateEventW(&inheritable, TRUE, FALSE, nullptr);
  ASSERT_NE(foreign, nullptr);
  ScopedVariable foreign_value(L"ZELMO_TEST_FOREIGN_HANDLE",
                               std::to_wstring(reinterpret_cast<std::intptr_t>(foreign)));

  ASSERT_TRUE(launch(child()).has_value());
  auto [recent, exited] = startup_arguments();
  ASSERT_TRUE(eventually([&] { return exited->load(std::memory_order_acquire); }));
  ::CloseHandle(foreign);

  std::map<std::string, std::string> seen;  // names upper-cased: Windows names ignore case
  std::map<std::string, int> times;
  std::string folder;
  std::string foreign_seen;
  std::istringstream lines(out());
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("env ")) {
      // The search starts at 5, not 4, so that a name beginning with '=' is kept whole. For
      // example, "env =C:=C:\x" finds the '=' at index 7, which gives the name "=C:".
      const auto equals = line.find('=', 5);
      std::string name = line.substr(4, equals - 4);
      for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      seen[name] = line.substr(equals + 1);
      // Counts every name, so a variable set twice in the block fails the check that each expected
      // name appears once.
      ++times[name];
    } else if (line.starts_with("cwd ")) {
      folder = line.substr(4);
    } else if (line.starts_with("foreign handle ")) {
      foreign_seen = line.substr(15);
    }
  }
  const std::string data = (scratch_.path() / "Roaming" / "com.zelmo.pos").string();
  const std::string programs = locations_.resource_directory.string();
  const std::map<std::string, std::string> expected{
      {"ZELMO_DB_URL", "file:" + data + "\\zelmo.db"},
      {"ZELMO_UPLOADS_DIR", data + "\\uploads"},
      {"ZELMO_MIGRATIONS_DIR", programs + "\\drizzle"},
      {"ZELMO_STATIC_DIR", programs + "\\ui"},
      {"ZELMO_JWT_SECRET", "jwt-test-value"},
      {"ZELMO_SCANNER_TOKEN", "scanner-test-value"},
      {"ZELMO_DB_ENCRYPTION_KEY", "db-test-value"},
      {"ZELMO_APP_VERSION", "1.0.2"},
      {"NODE_ENV", "production"},
      {"ZELMO_TEST_KEEP", "kept value \xC3\xA9"},
  };
  for (const auto& [name, value] : expected) {
    EXPECT_EQ(seen[name], value) << name;
    EXPECT_EQ(times[name], 1) << name;
  }
  // PATH is inherited but not compared, because its value depends on the machine.
  EXPECT_TRUE(seen.contains("PATH"));
  EXPECT_EQ(folder, programs);
  EXPECT_EQ(foreign_seen, "absent");
}

TEST_F(WindowsLaunch, StopTerminatesTheServiceWithCodeOneAndLeavesNoProcess) {
  ScopedVariable mode(L"ZELMO_TEST_CHILD", L"wait");
  ASSERT_TRUE(launch(child()).has_value());
  auto [recent, exited] = startup_arguments();
  // Waits for the child's whole first line, "pid <id>\n", before reading it.
  ASSERT_TRUE(eventually([&] { return out().find('\n') != std::string::npos; }));
  // substr(4) skips "pid ", and stoul stops at the newline.
  const DWORD pid = static_cast<DWORD>(std::stoul(out().substr(4)));
  // This separate handle lets the test wait for the exit and read the exit code without depending
  // on the service's own handle.
  HANDLE process = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  ASSERT_NE(process, nullptr);

  service::stop_service(framework::AppHandle(app_));
  EXPECT_EQ(::WaitForSingleObject(process, 60000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(::GetExitCodeProcess(process, &code));
  // Exit code 1 is the code the stopped service is expected to end with.
  EXPECT_EQ(code, 1u);
  ::CloseHandle(process);
  ASSERT_TRUE(eventually([&] { return exited->load(std::memory_order_acquire); }));
  EXPECT_EQ(err(), "[sidecar] termin\xC3\xB3 con c\xC3\xB3" "digo Some(1)\n");
  // Nothing is running any more, so this second stop must do nothing and must not fail.
  service::stop_service(framework::AppHandle(app_));  // already empty: nothing happens
}

TEST_F(WindowsLaunch, AMissingExecutableFailsWithTheSystemsMessage) {
  // The file does not exist, so the started callback never fires and the promise stays unused.
  const auto launched = launch(locations_.resource_directory / "zelmo-sidecar.exe");
  ASSERT_FALSE(launched.has_value());
  EXPECT_NE(launched.error().message.find("zelmo-sidecar.exe"), std::string::npos);
}

// The stand-in service answers the readiness probe; stopped, it leaves the port free.
TEST_F(WindowsLaunch, TheStandInServiceBecomesReadyAndIsStopped) {
  ASSERT_TRUE(launch(build_folder() / "zelmo-sidecar.exe").has_value());
  auto [recent, exited] = startup_arguments();
  // On failure the relayed output is printed alongside, to show how far the service got.
  EXPECT_EQ(shell::wait_until_ready(*exited), shell::ReadinessOutcome::Ready) << out();
  EXPECT_NE(out().find("[zelmo-sidecar] starting (shell version 1.0.2)"), std::string::npos);
  // The secret passed in the environment must never be echoed to the relayed output.
  EXPECT_EQ(out().find("jwt-test-value"), std::string::npos);
  service::stop_service(framework::AppHandle(app_));
  ASSERT_TRUE(eventually([&] { return exited->load(std::memory_order_acquire); }));
  EXPECT_NE(err().find("Some(1)"), std::string::npos);
  // After the stop, nothing answers on the health port any more.
  EXPECT_FALSE(shell::probe_health_once());
}

}  // namespace
}  // namespace zelmo::windows_test
