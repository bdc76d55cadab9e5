/*
 * Applies the scanner-burst rule one press at a time: press decides whether the previously held
 * press counts and whether this one is held, quiet releases a held press, and deliberate_presses
 * replays a whole sequence to mark each press.
 */
#include "framework/deliberate_keys.hpp"

#include <optional>

namespace zelmo::framework {

DeliberateKeys::Outcome DeliberateKeys::press(std::chrono::milliseconds at) {
  Outcome outcome;
  // The gap is measured only from the previous press, counted or not: presses at 0, 80 and 160 ms
  // form one burst.
  const bool close_to_last = pressed_before_ && at - last_press_ < timing_.burst_gap;
  if (holding_) {
    // The held press was quiet for long enough after all, if this one came late enough.
    if (close_to_last) {
      ++ignored_;
    } else {
      outcome.held_is_deliberate = true;
    }
    holding_ = false;
  }
  pressed_before_ = true;
  last_press_ = at;
  if (at < timing_.settle || close_to_last) {
    ++ignored_;
    return outcome;
  }
  holding_ = true;
  outcome.hold = true;
  return outcome;
}

bool DeliberateKeys::quiet() {
  const bool was_holding = holding_;
  holding_ = false;
  return was_holding;
}

int DeliberateKeys::take_ignored() {
  const int ignored = ignored_;
  ignored_ = 0;
  return ignored;
}

std::vector<bool> deliberate_presses(std::span<const std::chrono::milliseconds> presses, KeyTiming timing) {
  DeliberateKeys keys(timing);
  std::vector<bool> acted(presses.size(), false);
  std::optional<std::size_t> held;
  for (std::size_t i = 0; i < presses.size(); ++i) {
    const auto outcome = keys.press(presses[i]);
    if (outcome.held_is_deliberate && held) acted[*held] = true;
    held = outcome.hold ? std::optional<std::size_t>(i) : std::nullopt;
  }
  // A press still held when the sequence ends counts, as though the gap then passed in quiet.
  if (keys.quiet() && held) acted[*held] = true;
  return acted;
}

}  // namespace zelmo::framework
