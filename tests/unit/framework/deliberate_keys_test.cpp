// The rule that keeps a scanner's keys (and keys meant for the window below) from answering
// a dialog, over the times of its key presses.
#include "framework/deliberate_keys.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace zelmo::framework {
namespace {

using std::chrono::milliseconds;

// A scanner's code and its Return, one press every `step` ms from `start`.
std::vector<int> scan(int start, int step, int keys = 14) {
  std::vector<int> times;
  for (int i = 0; i < keys; ++i) times.push_back(start + i * step);
  return times;
}

std::vector<int> concat(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}


struct Row {
  std::string what;
  std::vector<int> presses;   // ms since the dialog showed
  std::vector<int> deliberate;  // indexes of the presses the dialog acts on
};

const std::vector<Row> ROWS = {
    {"no key at all", {}, {}},
    {"one key after the first second", {1500}, {0}},
    {"one key right at the end of the first second", {1000}, {0}},
    {"one key in the first second", {999}, {}},
    {"one key as the dialog shows", {0}, {}},
    {"a key typed before the dialog showed, delivered late", {-40}, {}},
    {"a scan (10 ms apart) as the dialog shows", scan(-60, 10), {}},
    {"a scan at 5 ms while the dialog is up", scan(4000, 5), {}},
    {"a scan at 20 ms while the dialog is up", scan(4000, 20), {}},
    {"a scan at 99 ms a key while the dialog is up", scan(4000, 99), {}},
    {"a long scan that began before the dialog and ends after its first second", scan(-500, 15, 120), {}},
    {"two keys 100 ms apart after the first second", {2000, 2100}, {0, 1}},
    {"two keys 99 ms apart after the first second", {2000, 2099}, {}},
    {"a person's Return well after a scan", concat(scan(2000, 10), {3000}), {14}},
    {"a person's Return 100 ms after a scan ends", concat(scan(2000, 10), {2230}), {14}},
    {"a Return typed into the end of a scan", concat(scan(2000, 10), {2180}), {}},
    {"a person's key just before a scan starts", concat({1900}, scan(1960, 10)), {}},
    {"a person's key 100 ms before a scan starts", concat({1900}, scan(2000, 10)), {0}},
    {"a key in the first second, then one after it", {500, 1200}, {1}},
    {"a key in the first second followed closely by one after it", {950, 1010}, {}},
    {"three people's keys", {1200, 2000, 2600}, {0, 1, 2}},
};

TEST(DeliberateKeys, ActsOnlyOnAPersonsKeysAfterTheFirstSecond) {
  for (const auto& row : ROWS) {
    std::vector<milliseconds> times;
    for (const int t : row.presses) times.emplace_back(t);
    const std::vector<bool> acted = deliberate_presses(times);
    std::vector<int> indexes;
    for (std::size_t i = 0; i < acted.size(); ++i)
      if (acted[i]) indexes.push_back(static_cast<int>(i));
    EXPECT_EQ(indexes, row.deliberate) << row.what;
  }
}

TEST(DeliberateKeys, CountsTheKeysItIgnored) {
  for (const auto& row : ROWS) {
    DeliberateKeys keys;
    int acted = 0;
    for (const int t : row.presses) acted += keys.press(milliseconds(t)).held_is_deliberate ? 1 : 0;
    acted += keys.quiet() ? 1 : 0;
    EXPECT_EQ(keys.take_ignored() + acted, static_cast<int>(row.presses.size())) << row.what;
    EXPECT_EQ(keys.take_ignored(), 0) << row.what;
  }
}

TEST(DeliberateKeys, TakesItsTimesFromTheSettingsItIsGiven) {
  const KeyTiming quick{milliseconds(200), milliseconds(30)};
  const std::vector<milliseconds> presses = {milliseconds(100), milliseconds(250), milliseconds(270),
                                             milliseconds(400)};
  EXPECT_EQ(deliberate_presses(presses, quick), (std::vector<bool>{false, false, false, true}));
}

}  // namespace
}  // namespace zelmo::framework
