#pragma once
// Whether a signed manifest is still fresh, and what "now" is when the till's clock is wrong.
//
// The till's clock decides. Only when it says the manifest has expired is the update
// server's `Date` header (received over the verified TLS connection) asked as well: when the
// two clocks are more than CLOCK_DISAGREEMENT apart and the server's time is still before
// the expiry, the till's clock is taken as the wrong one and the manifest is read. Without
// that, a till whose clock runs ahead (a dead CMOS battery, a mistyped year) would refuse
// every manifest for ever, and the vendor could only reach it by hand. What the second opinion
// gives an attacker who controls the server is no more than that server can do anyway:
// withhold releases. A stale mirror or cache, the case expiry is for, sends its own current
// date with the old body, so the two clocks agree and the stale manifest is still refused.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace zelmo::update {

inline constexpr std::chrono::hours CLOCK_DISAGREEMENT{24};

// An HTTP date in its preferred form ("Sun, 06 Nov 1994 08:49:37 GMT"); none for any other text.
std::optional<std::chrono::sys_seconds> parse_http_date(std::string_view text);

struct Freshness {
  enum class Verdict {
    Fresh,            // no expiry, or the till's clock is before it
    FreshByServer,    // the till's clock is off and the server's says fresh
    Expired,
  } verdict = Verdict::Fresh;
  // How far the till's clock is from the server's (till minus server), when both were read.
  std::optional<std::chrono::seconds> till_clock_offset;
};

Freshness judge_freshness(std::optional<std::chrono::sys_seconds> expires, std::chrono::sys_seconds till_now,
                          std::optional<std::chrono::sys_seconds> server_now);

// "3 días", "5 h", "40 min": a clock offset as the [updater] line states it.
std::string describe_offset(std::chrono::seconds offset);

}  // namespace zelmo::update
