#pragma once
// Which key presses a dialog acts on: a person's, not a barcode scanner's. A keyboard-wedge
// scanner types its code and a Return 5-20 ms apart into whatever window has the keyboard, so
// a dialog that pops up over a till mid-scan must not take the rest of the scan as an answer.
//
// The rule, over the times of a dialog's key presses (measured from the moment it showed):
// - a press in the dialog's first second is ignored (it was meant for the window under it,
//   or typed before anyone could read the dialog);
// - presses less than 100 ms apart form a burst, and every press of a burst is ignored: the
//   ones after its first because they follow too closely, and its first because another
//   press follows it too closely (so a press is held for 100 ms before it counts). A person
//   answering a dialog presses one key, and no one presses two keys on purpose within
//   100 ms; a scanner never leaves 100 ms between the keys of one code;
// - every other press is deliberate and reaches the dialog, 100 ms late.
// Clicks are not keys: they always answer.

#include <chrono>
#include <span>
#include <vector>

namespace zelmo::framework {

struct KeyTiming {
  std::chrono::milliseconds settle{1000};    // a dialog ignores keys for this long after it shows
  std::chrono::milliseconds burst_gap{100};  // presses closer than this are one burst
};

// The rule fed one press at a time, as a dialog gets them.
class DeliberateKeys {
 public:
  explicit DeliberateKeys(KeyTiming timing = {}) : timing_(timing) {}

  struct Outcome {
    bool held_is_deliberate = false;  // the press held before this one counts: deliver it now
    bool hold = false;                // this press may count: hold it until quiet() or the next press
  };
  // A press at `at` since the dialog showed (negative: typed before, delivered late), never
  // earlier than the press before it. A press not held is ignored.
  Outcome press(std::chrono::milliseconds at);
  // The burst gap has passed since the last press without another one: true when a press was
  // held, which then counts.
  bool quiet();
  // How many presses were ignored since the last call.
  int take_ignored();

 private:
  KeyTiming timing_;
  bool pressed_before_ = false;
  std::chrono::milliseconds last_press_{0};
  bool holding_ = false;
  int ignored_ = 0;
};

// The rule over a whole sequence of presses (times since the dialog showed, in order): for
// each, whether the dialog acts on it.
std::vector<bool> deliberate_presses(std::span<const std::chrono::milliseconds> presses, KeyTiming timing = {});

}  // namespace zelmo::framework
