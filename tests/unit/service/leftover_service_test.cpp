// Ending the service an earlier shell left running: only what the record names and still
// is that process, never a process that took its id since, never one whose shell still runs.
#include "eventually.hpp"
#include "platform/child_process.hpp"
#include "platform/durable_files.hpp"
#include "process_alive.hpp"
#include "service/service_run_record.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace zelmo::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zelmo::testing::process_alive;

// A service stand-in that starts a process of its own and prints that one's pid.
struct RunningService {
  // The shell process the test spawned, with its handle and the pipe that carries its standard
  // output.
  platform::SpawnedChild spawned;
  // Pid of the sleep the shell put in the background and printed. The service started this process
  // itself, and the tests expect it to end along with the service.
  int started = 0;

  RunningService() {
    // The shell backgrounds one sleep, prints that sleep's pid with echo $!, then execs into a
    // second sleep. The spawned pid stays alive as the service, and the printed pid is a process
    // the service started.
    auto child = platform::spawn_child({"/bin/sh", {"-c", "sleep 600 & echo $!; exec sleep 600"}, {},
                                        platform::current_environment()});
    EXPECT_TRUE(child.has_value());
    spawned = std::move(*child);
    std::string text;
    char buffer[64];
    // Keeps reading until a newline arrives, since one read may return only part of the pid. End
    // of output or a read error stops the loop early.
    while (text.find('\n') == std::string::npos) {
      const auto got = platform::read_some(spawned.stdout_pipe.get(), buffer);
      if (!got || *got == 0) break;
      text.append(buffer, *got);
    }
    // std::stoi stops at the newline, so "4312\n" gives 4312.
    started = std::stoi(text);
  }
  // Ending and reaping the shell need not end the sleep it backgrounded, so that sleep is killed
  // on its own if it still lives.
  ~RunningService() {
    spawned.process->kill();
    (void)spawned.process->wait();
    if (process_alive(started)) ::kill(started, SIGKILL);
  }
  platform::ProcessIdentity identity() const {
    // Identifies the live service at the moment of the call. Both value() calls must succeed, so a
    // process that can't be identified fails the test here.
    return platform::identify_process(spawned.process->pid()).value().value();
  }
};

// A shell that is no longer running: this process, started at another moment.
platform::ProcessIdentity ended_shell() {
  auto shell = platform::identify_this_process().value();
  // Same pid and other fields as the running test process, but a start time one earlier. The
  // identity therefore names a process that no longer runs: an ended shell.
  shell.start_time -= 1;
  return shell;
}

class LeftoverService : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zelmo-leftover-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    // Only the path is set and nothing under the temporary root exists yet; the tests rely on
    // write_service_run_record to create the folders.
    record_ = root_ / "state" / "com.zelmo.pos" / "service-run.json";
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
  fs::path record_;
};

TEST_F(LeftoverService, EndsOnlyWhatTheRecordStillNames) {
  struct Case {
    const char* name;
    // Builds the record from the live service's identity, so each case can alter what the record
    // says about it.
    std::function<ServiceRunRecord(const platform::ProcessIdentity& service)> record;
    service::LeftoverService outcome;
    // Whether both the service and the sleep it started must be gone afterwards.
    bool service_ends;
    bool record_stays;
  };
  const Case cases[] = {
      {"its shell was killed: the service and what it started end",
       [](const auto& service) { return ServiceRunRecord{service, ended_shell()}; },
       service::LeftoverService::Ended, true, false},
      {"the id now names a later process: left alone",
       [](const auto& service) {
         auto earlier = service;
         // One earlier than the live service's start. The pid matches but the start does not, so
         // the recorded process counts as gone and the live one as a later holder of its id.
         earlier.start_time -= 1;
         return ServiceRunRecord{earlier, ended_shell()};
       },
       service::LeftoverService::None, false, false},
      {"another boot's process with the same id and start: left alone",
       [](const auto& service) {
         auto earlier = service;
         // Pid and start time match, yet the boot id does not, so the live process is still not
         // the recorded one.
         earlier.boot_id = "another boot";
         return ServiceRunRecord{earlier, ended_shell()};
       },
       service::LeftoverService::None, false, false},
      {"its shell still runs (another session): left alone",
       [](const auto& service) { return ServiceRunRecord{service, platform::identify_this_process().value()}; },
       service::LeftoverService::ShellStillRuns, false, true},
  };
  // Each case gets a fresh RunningService. Its destructor at the end of each pass kills whatever
  // the call left alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunningService service;
    ASSERT_TRUE(write_service_run_record(record_, c.record(service.identity())).has_value());
    const auto outcome = end_leftover_service(record_, 20s);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    EXPECT_EQ(*outcome, c.outcome);
    // Polls for up to 20 s until both the shell pid and the backgrounded sleep are gone.
    if (c.service_ends) {
      EXPECT_TRUE(zelmo::testing::eventually(
          [&] { return !process_alive(service.spawned.process->pid()) && !process_alive(service.started); }, 20s));
    } else {
      // Whatever was ended was waited for before the call returned.
      EXPECT_TRUE(process_alive(service.spawned.process->pid()));
      EXPECT_TRUE(process_alive(service.started));
    }
    // The record is deleted in every case except ShellStillRuns, where the shell that wrote it is
    // still alive.
    EXPECT_EQ(fs::exists(record_), c.record_stays);
  }
}

TEST_F(LeftoverService, WhatTheServiceStartedEndsEvenWhenTheServiceIsGone) {
  const RunningService service;
  // The identity is taken while the service lives. The service itself is then killed, leaving its
  // backgrounded sleep without the process that started it.
  const auto identity = service.identity();
  ::kill(identity.pid, SIGKILL);
  ASSERT_TRUE(zelmo::testing::eventually([&] { return !process_alive(identity.pid); }, 20s));
  ASSERT_TRUE(process_alive(service.started));
  ASSERT_TRUE(write_service_run_record(record_, ServiceRunRecord{identity, ended_shell()}).has_value());
  // The service is already gone, yet the call still ends the sleep the service started and reports
  // Ended.
  EXPECT_EQ(end_leftover_service(record_, 20s).value(), service::LeftoverService::Ended);
  EXPECT_TRUE(zelmo::testing::eventually([&] { return !process_alive(service.started); }, 20s));
  EXPECT_FALSE(fs::exists(record_));
}

TEST_F(LeftoverService, NoRecordOrAnUnreadableOneIsNothingToEnd) {
  // With no record file and no folders the result is None; the default wait applies since no
  // timeout is passed.
  EXPECT_EQ(end_leftover_service(record_).value(), service::LeftoverService::None);
  fs::create_directories(record_.parent_path());
  // A truncated JSON text, written with owner-only permissions.
  ASSERT_TRUE(platform::replace_file_atomic(record_, "{\"service\": 12", 0600).has_value());
  EXPECT_EQ(end_leftover_service(record_).value(), service::LeftoverService::None);
  // An unreadable record is removed rather than left for the next call.
  EXPECT_FALSE(fs::exists(record_));
}

TEST_F(LeftoverService, TheRecordReadsBackAsWritten) {
  const auto shell = platform::identify_this_process().value();
  ASSERT_TRUE(write_service_run_record(record_, ServiceRunRecord{shell, shell}).has_value());
  // The record is owner read and write only, with nothing for group or others.
  EXPECT_EQ(fs::status(record_).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // The read limit is 16 KiB. The two value() calls require the read to succeed and the file to
  // exist.
  const auto text = platform::read_file_if_exists(record_, 16 * 1024).value().value();
  const auto back = parse_service_run_record(text).value();
  // same_process_as checks the identity, and the remaining fields are compared one by one.
  EXPECT_TRUE(back.service.same_process_as(shell));
  EXPECT_EQ(back.service.group, shell.group);
  EXPECT_EQ(back.service.session, shell.session);
  EXPECT_EQ(back.service.image, shell.image);
}

}  // namespace
}  // namespace zelmo::service
