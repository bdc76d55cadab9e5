// The recovery against the fake application and scripted services launched the real way:
// restarts with their waits on a clock the test drives, the dialog when the budget is
// spent, the reload once the service answers again, and the stop that ends it all.
#include "shell/recovery/recovery.hpp"

#include "eventually.hpp"
#include "fake_app.hpp"
#include "process_alive.hpp"
#include "loopback_listener.hpp"
#include "service/launch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace zelmo::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeApp;

template <typename Predicate>
bool eventually(Predicate predicate) {
  return testing::eventually(predicate, 60s);
}

// Time that passes only when the recovery waits: each wait is noted and skipped at once. A
// wait of `hold` or more is really waited, until stopped, so a test can catch the recovery
// in the middle of one.
class TestClock final : public RecoveryClock {
 public:
  explicit TestClock(RecoveryDuration hold = std::chrono::hours(24)) : hold_(hold) {}

  RecoveryTime now() override {
    std::scoped_lock lock(mutex_);
    return now_;
  }
  bool wait(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, RecoveryDuration delay,
            const std::function<bool()>& stop) override {
    {
      std::scoped_lock own(mutex_);
      waits_.push_back(delay);
      now_ += delay;
    }
    if (delay >= hold_) {
      waiting_.store(true);
      changed.wait(lock, stop);
    }
    return !stop();
  }
  std::vector<RecoveryDuration> waits() {
    std::scoped_lock lock(mutex_);
    return waits_;
  }
  bool holding() const { return waiting_.load(); }

 private:
  RecoveryDuration hold_;
  std::mutex mutex_;
  RecoveryTime now_{};
  std::vector<RecoveryDuration> waits_;
  std::atomic<bool> waiting_{false};
};

class RecoveryFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zelmo-recovery-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "opt");
    locations_ = service::data_locations_under(root_ / "data", root_ / "config", root_ / "opt", "com.zelmo.pos");
    backend_->add_existing_window("main");
  }
  void TearDown() override {
    service::stop_service(app_);  // ends the recovery's thread and any service
    backend_.reset();
    app_ = framework::AppHandle(nullptr);
    for (const int pid : started_pids()) EXPECT_TRUE(eventually([&] { return !alive(pid); })) << pid;
    fs::remove_all(root_);
  }

  // A service that notes its pid, then runs `body`.
  void launch(const std::string& body) {
    const fs::path path = root_ / "opt" / "zelmo-sidecar";
    std::ofstream(path) << "#!/bin/sh\necho $$ >> '" << (root_ / "pids").string() << "'\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    const service::RelayOutput quiet{[](std::string_view) {}, [](std::string_view) {}};
    auto launched = service::launch_service_executable(
        app_, path, locations_, secrets_,
        [this](framework::AppHandle, std::shared_ptr<service::RecentOutput> recent,
               std::shared_ptr<service::ServiceExited>) { recent_.set_value(std::move(recent)); },
        quiet);
    ASSERT_TRUE(launched.has_value()) << launched.error().message;
  }

  void start(std::string_view probe_address) {
    auto recent = recent_.get_future();
    ASSERT_EQ(recent.wait_for(20s), std::future_status::ready);
    RecoveryOptions options;
    options.probe_address = probe_address;
    options.ready_wait = 20s;
    options.clock = clock_;
    start_recovery(app_, recent.get(), options);
  }

  std::vector<int> started_pids() const {
    std::ifstream in(root_ / "pids");
    std::vector<int> pids;
    for (int pid = 0; in >> pid;) pids.push_back(pid);
    return pids;
  }
  static bool alive(int pid) { return testing::process_alive(pid); }
  std::vector<std::string> calls() const { return backend_->record().calls; }
  bool called(const std::string& call) const {
    const auto seen = calls();
    return std::find(seen.begin(), seen.end(), call) != seen.end();
  }

  static std::string nobody_listening() { return "127.0.0.1:" + std::to_string(testing::unused_ipv4_port()); }

  fs::path root_;
  service::DataLocations locations_;
  service::Secretos secrets_{"jwt-test-value", "scanner-test-value", "db-test-value"};
  std::shared_ptr<FakeApp> backend_ = std::make_shared<FakeApp>();
  framework::AppHandle app_{backend_};
  std::shared_ptr<TestClock> clock_ = std::make_shared<TestClock>();
  std::promise<std::shared_ptr<service::RecentOutput>> recent_;
};

TEST_F(RecoveryFixture, AServiceThatKeepsDyingIsRestartedFiveTimesWithBackoffThenTheDialogAndExitOne) {
  launch("echo \"run $$ failing\"; exit 3");
  start(nobody_listening());

  ASSERT_TRUE(eventually([&] { return called("exit:1"); }));
  EXPECT_EQ(started_pids().size(), 6u);  // the first run and five restarts
  EXPECT_EQ(clock_->waits(), (std::vector<RecoveryDuration>{1s, 2s, 4s, 8s, 16s}));
  const auto record = backend_->record();
  ASSERT_EQ(record.dialogs.size(), 1u);
  EXPECT_EQ(record.dialogs[0].title, "Zelmo POS");
  EXPECT_EQ(record.dialogs[0].kind, framework::DialogKind::Error);
  EXPECT_NE(record.dialogs[0].text.find("El servicio interno se cerr\xC3\xB3 6 veces"), std::string::npos);
  // The recent output as in the startup dialogs: the last lines of the service's runs.
  EXPECT_NE(record.dialogs[0].text.find("failing\nrun "), std::string::npos) << record.dialogs[0].text;
  EXPECT_EQ(record.calls.back(), "exit:1");
  EXPECT_FALSE(called("reload:main"));
}

TEST_F(RecoveryFixture, AServiceThatAnswersAgainGetsTheMainWindowReloaded) {
  // The first run ends at once, every later one serves the health answer itself.
  const int port = testing::unused_ipv4_port();
  const fs::path server = root_ / "serve.py";
  std::ofstream(server) << "import http.server, sys\n"
                           "class Health(http.server.BaseHTTPRequestHandler):\n"
                           "    def do_GET(self):\n"
                           "        self.send_response(200)\n"
                           "        self.end_headers()\n"
                           "        self.wfile.write(b'{\"service\":\"zelmo-sidecar\"}')\n"
                           "http.server.HTTPServer(('127.0.0.1', int(sys.argv[1])), Health).serve_forever()\n";
  launch("[ -e '" + (root_ / "again").string() + "' ] && exec python3 '" + server.string() + "' " +
         std::to_string(port) + "\ntouch '" + (root_ / "again").string() + "'\nexit 3");
  start("127.0.0.1:" + std::to_string(port));

  ASSERT_TRUE(eventually([&] { return called("reload:main"); }));
  EXPECT_EQ(started_pids().size(), 2u);
  EXPECT_EQ(clock_->waits(), (std::vector<RecoveryDuration>{1s}));
  EXPECT_TRUE(backend_->record().dialogs.empty());
}

// Another program answers for the service on its port (as a service left running by an
// earlier shell would): no restart counts as recovered, and the dialog names the port taken.
TEST_F(RecoveryFixture, ARestartAnsweredForByAnotherProgramIsNoRecovery) {
  testing::LoopbackListener health([](testing::PeerConnection& peer) {
    peer.read_request();
    peer.send("HTTP/1.1 200 OK\r\n\r\n{\"service\":\"zelmo-sidecar\"}");
  });
  launch("[ -e '" + (root_ / "again").string() + "' ] && exec sleep 600\ntouch '" + (root_ / "again").string() +
         "'\nexit 3");
  start(health.ipv4_address());

  ASSERT_TRUE(eventually([&] { return called("exit:1"); }));
  EXPECT_FALSE(called("reload:main"));
  EXPECT_EQ(started_pids().size(), 6u);  // the first run and five restarts, each ended
  const auto record = backend_->record();
  ASSERT_EQ(record.dialogs.size(), 1u);
  EXPECT_NE(record.dialogs[0].text.find("El puerto " + health.ipv4_address() +
                                        " est\xC3\xA1 ocupado por otro programa (pid " + std::to_string(::getpid()) +
                                        ")."),
            std::string::npos)
      << record.dialogs[0].text;
}

TEST_F(RecoveryFixture, StoppingDuringTheWaitBeforeARestartStartsNothing) {
  clock_ = std::make_shared<TestClock>(1s);  // the first wait really waits
  launch("exit 3");
  start(nobody_listening());
  ASSERT_TRUE(eventually([&] { return clock_->holding(); }));

  service::stop_service(app_);
  // The recovery's thread has ended when only the test holds the fake (backend_ and app_).
  ASSERT_TRUE(eventually([&] { return backend_.use_count() == 2; }));
  EXPECT_EQ(started_pids().size(), 1u);
  EXPECT_TRUE(backend_->record().calls.empty());
}

TEST_F(RecoveryFixture, TheMainWindowsContentIsReloadedTwiceAndTheThirdEndInAMinuteGivesUp) {
  launch("exec sleep 600");
  start(nobody_listening());
  web_content_ended(app_, "splash");  // not the main window: nothing to do
  web_content_ended(app_, "main");
  ASSERT_TRUE(eventually([&] { return called("reload:main"); }));
  web_content_ended(app_, "main");
  ASSERT_TRUE(eventually([&] {
    const auto seen = calls();
    return std::count(seen.begin(), seen.end(), "reload:main") == 2;
  }));
  web_content_ended(app_, "main");
  ASSERT_TRUE(eventually([&] { return called("exit:1"); }));

  const auto record = backend_->record();
  EXPECT_EQ(record.calls, (std::vector<std::string>{"reload:main", "reload:main", "dialog:Zelmo POS", "exit:1"}));
  EXPECT_NE(record.dialogs[0].text.find("La ventana principal dej\xC3\xB3 de funcionar 3 veces"), std::string::npos);
  // The service notes its pid as it starts, which on a busy machine can come after all of the
  // above: wait for the note, then make sure it is the only one.
  EXPECT_TRUE(eventually([&] { return !started_pids().empty(); }));
  EXPECT_EQ(started_pids().size(), 1u);
}

}  // namespace
}  // namespace zelmo::shell
