// Starting the service again after it ended, against the fake application: the same
// environment as the first run, and never a service left behind by a stop that comes at
// the same moment as a restart.
#include "eventually.hpp"
#include "fake_app.hpp"
#include "process_alive.hpp"
#include "service/launch.hpp"
#include "service/service_restart.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <unistd.h>

namespace zelmo::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

template <typename Predicate>
bool eventually(Predicate predicate) {
  // Every wait in these tests polls for up to 30 s.
  return testing::eventually(predicate, 30s);
}

bool alive(int pid) { return testing::process_alive(pid); }

class Restart : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zelmo-restart-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "opt");
    // The data, config and executable folders all sit under the per-test temporary root, so runs
    // from different tests stay apart.
    locations_ = data_locations_under(root_ / "data", root_ / "config", root_ / "opt", "com.zelmo.pos");
  }
  void TearDown() override { fs::remove_all(root_); }

  // A fresh application whose service notes its pid and secret, then runs `body`.
  framework::AppHandle launch(const std::string& body) {
    const fs::path path = root_ / "opt" / "zelmo-sidecar";
    // The script appends its own pid ($$) and the secret it received to the runs file, so each run
    // leaves exactly one line behind.
    std::ofstream(path) << "#!/bin/sh\necho \"$$ $ZELMO_JWT_SECRET\" >> '" << (root_ / "runs").string() << "'\n"
                        << body << "\n";
    // owner_all makes the script executable so it can be launched.
    fs::permissions(path, fs::perms::owner_all);
    framework::AppHandle app(std::make_shared<testing::FakeApp>());
    // The notice callback and both output streams are discarded; the tests watch through
    // observe_service and the runs file instead.
    auto launched = launch_service_executable(
        app, path, locations_, secrets_, [](framework::AppHandle, auto, auto) {},
        RelayOutput{[](std::string_view) {}, [](std::string_view) {}});
    EXPECT_TRUE(launched.has_value());
    return app;
  }

  // Reads the runs file as pairs of pid and secret. A missing file gives an empty list.
  std::vector<std::pair<int, std::string>> runs() const {
    std::ifstream in(root_ / "runs");
    std::vector<std::pair<int, std::string>> seen;
    int pid = 0;
    std::string secret;
    while (in >> pid >> secret) seen.emplace_back(pid, secret);
    return seen;
  }

  fs::path root_;
  DataLocations locations_;
  Secretos secrets_{"jwt-test-value", "scanner-test-value", "db-test-value"};
};

TEST_F(Restart, StartsTheServiceAgainWithTheSameSecretsAndTellsOfEachEnd) {
  // exit 3 ends the first run at once.
  auto app = launch("exit 3");
  std::atomic<int> ends = 0;
  // An Ended notice adds 1 and any other notice adds 100, so the total counts both kinds: 102
  // means two ends and one other notice.
  ASSERT_TRUE(observe_service(app, [&](ServiceNotice notice) { ends += notice == ServiceNotice::Ended ? 1 : 100; }));
  ASSERT_TRUE(eventually([&] { return ends == 1; }));  // the end before observing is told too

  auto again = restart_service(app);
  ASSERT_TRUE(again.has_value()) << again.error().message;
  // The inner value is present only when a new run was started.
  ASSERT_TRUE(again->has_value());
  // The flag the restart returns turns true once the second run has exited.
  ASSERT_TRUE(eventually([&] { return (**again)->load(); }));
  ASSERT_TRUE(eventually([&] { return ends == 2; }));
  ASSERT_EQ(runs().size(), 2u);
  // The second run received the same secret as the first.
  EXPECT_EQ(runs()[1].second, "jwt-test-value");

  stop_service(app);
  EXPECT_TRUE(eventually([&] { return ends == 102; }));
  // After a stop, restarting succeeds but starts nothing, and no third line appears in the runs
  // file.
  auto after_stop = restart_service(app);
  ASSERT_TRUE(after_stop.has_value());
  EXPECT_FALSE(after_stop->has_value());
  EXPECT_EQ(runs().size(), 2u);
}

TEST_F(Restart, AStopRacingARestartNeverLeavesAServiceRunning) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    fs::remove(root_ / "runs");
    // The first run creates a marker file and exits; any later run finds the marker and sleeps 600
    // s. A restart that gets through therefore leaves a service that only a stop can end.
    auto app = launch("[ -e '" + (root_ / "runs").string() + ".first' ] && exec sleep 600\ntouch '" +
                      (root_ / "runs").string() + ".first'\nexit 0");
    std::promise<void> first_ended;
    std::atomic<bool> told = false;
    // exchange makes sure the promise is set only once, since a second set_value on it would
    // throw.
    observe_service(app, [&](ServiceNotice notice) {
      if (notice == ServiceNotice::Ended && !told.exchange(true)) first_ended.set_value();
    });
    ASSERT_EQ(first_ended.get_future().wait_for(30s), std::future_status::ready);

    std::promise<void> go;
    // Both threads wait on one shared gate, so the stop and the restart begin as nearly together
    // as possible.
    auto gate = go.get_future().share();
    auto restarting = std::async(std::launch::async, [&] {
      gate.wait();
      return restart_service(app);
    });
    auto stopping = std::async(std::launch::async, [&] {
      gate.wait();
      stop_service(app);
    });
    go.set_value();
    stopping.get();
    const auto restarted = restarting.get();
    // The restart must succeed whichever call came first; whether it started a new run is not
    // checked.
    ASSERT_TRUE(restarted.has_value());
    // Whichever came first, every service started has ended, or is ending, killed.
    for (const auto& [pid, secret] : runs()) EXPECT_TRUE(eventually([&] { return !alive(pid); })) << pid;
    // Removes the marker so the next round's first run exits again.
    fs::remove(root_ / "runs.first");
  }
}

}  // namespace
}  // namespace zelmo::service
