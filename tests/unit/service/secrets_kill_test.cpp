// The plain-form upgrade killed at random moments: afterwards the file holds either the
// old plain text or the complete protected record, never a mix, a truncation or nothing.
#include "platform/data_protection.hpp"
#include "service/secrets.hpp"
#include "file_bytes.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace zelmo::service {
namespace {

namespace fs = std::filesystem;

using test::read_bytes;
using test::write_bytes;

TEST(SecretsFileUpgrade, SurvivesBeingKilledAtAnyMoment) {
  char pattern[] = "/tmp/zelmo-kill-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path root = pattern;
  const fs::path file = root / "secrets.json";
  const platform::DataProtection protection(root / "key");
  const std::string plain = R"({"jwt":"j-old","scanner":"s-old","db":"d-old","extra":1})";
  const Secretos record{"j-old", "s-old", "d-old"};
  ASSERT_TRUE(protection.protect("make the key first").has_value());

  // How long one upgrade takes here, to spread the kills over it.
  write_bytes(file, plain);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(load_or_create_secrets(file, protection).has_value());
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  long span_us = std::max<long>(200, static_cast<long>(took.count()) * 3 / 2);

  std::mt19937 random(12345);
  int old_seen = 0;
  int new_seen = 0;
  // At least 150 rounds, and on until kills have landed both before and after the switch;
  // a child that starts slowly (a busy machine) widens the window of kill moments.
  for (int round = 0; round < 150 || ((old_seen == 0 || new_seen == 0) && round < 1000); ++round) {
    if (round % 25 == 24 && new_seen == 0) span_us *= 2;
    if (round % 25 == 24 && old_seen == 0) span_us = std::max<long>(1, span_us / 2);
    std::uniform_int_distribution<long> delay(0, span_us);
    write_bytes(file, plain);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const auto upgraded = load_or_create_secrets(file, protection);
      ::_exit(upgraded ? 0 : 1);
    }
    ::usleep(static_cast<useconds_t>(delay(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);

    const std::string now = read_bytes(file);
    if (now == plain) {
      ++old_seen;
      continue;
    }
    ASSERT_TRUE(platform::DataProtection::looks_protected(now)) << "round " << round << ": neither old nor new";
    const auto opened = protection.unprotect(now);
    ASSERT_TRUE(opened.has_value()) << "round " << round << ": a torn protected file";
    const auto parsed = parse_secrets(*opened);
    ASSERT_TRUE(parsed.has_value() && *parsed == record) << "round " << round;
    ++new_seen;
  }
  // Both outcomes occurred, so the kills really landed before and after the switch.
  EXPECT_GT(old_seen, 0);
  EXPECT_GT(new_seen, 0);
  fs::remove_all(root);
}

}  // namespace
}  // namespace zelmo::service
