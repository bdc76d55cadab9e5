/*
 * Strict semver parsing and the updater's version order. A Parser walks the text once with a
 * single cursor: parse calls number and expect_dot for major, minor and patch, then identifiers
 * after a '-' and after a '+'. Each step advances pos_ and returns its first error as text, which
 * parse passes on unchanged. The comparisons split pre-release or build texts on dots and rank the
 * pieces one by one, and compare_versions looks at build metadata only when precedence ties.
 */
#include "update/semver.hpp"

#include "platform/ascii.hpp"

#include <algorithm>
#include <limits>
#include <vector>

namespace zelmo::update {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) { return ascii::is_alnum(c) || c == '-'; }
bool all_digits(std::string_view s) { return !s.empty() && std::ranges::all_of(s, is_digit); }

std::string describe(char c) { return std::string("'") + c + "'"; }

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::expected<config::SemanticVersion, std::string> parse() {
    // Caught here so an empty text gets its own message rather than the major number's
    // end-of-input one.
    if (text_.empty()) return std::unexpected(std::string("empty string, expected a semver version"));
    config::SemanticVersion version;
    auto major = number("major");
    if (!major) return std::unexpected(major.error());
    if (auto dot = expect_dot("major"); !dot) return std::unexpected(dot.error());
    auto minor = number("minor");
    if (!minor) return std::unexpected(minor.error());
    if (auto dot = expect_dot("minor"); !dot) return std::unexpected(dot.error());
    auto patch = number("patch");
    if (!patch) return std::unexpected(patch.error());
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;

    // Pre-release is looked for before build metadata; a '-' after the '+' stays inside the build
    // identifiers, since '-' is an identifier character.
    if (peek() == '-') {
      ++pos_;
      auto pre = identifiers("pre-release identifier", true);
      if (!pre) return std::unexpected(pre.error());
      version.pre = *pre;
    }
    if (peek() == '+') {
      ++pos_;
      auto build = identifiers("build metadata", false);
      if (!build) return std::unexpected(build.error());
      version.build = *build;
    }
    // Anything left over, such as a second '+' or a space, is refused rather than ignored.
    if (pos_ < text_.size()) {
      return std::unexpected("unexpected character " + describe(text_[pos_]) + " after patch version number");
    }
    return version;
  }

 private:
  // '\0' at the end matches none of '-', '+' or '.', so every optional part simply ends there.
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }

  std::expected<std::uint64_t, std::string> number(std::string_view what) {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    // No digit was consumed: the message tells the end of input apart from a wrong character.
    if (pos_ == start) {
      if (pos_ >= text_.size()) {
        return std::unexpected("unexpected end of input while parsing " + std::string(what) + " version number");
      }
      return std::unexpected("unexpected character " + describe(text_[pos_]) + " while parsing " + std::string(what) +
                             " version number");
    }
    const std::string_view digits = text_.substr(start, pos_ - start);
    // A lone "0" passes; "01" is refused.
    if (digits.size() > 1 && digits.front() == '0') {
      return std::unexpected("invalid leading zero in " + std::string(what) + " version number");
    }
    std::uint64_t value = 0;
    for (char c : digits) {
      const auto digit = static_cast<std::uint64_t>(c - '0');
      // Refuses before multiplying: with value 1844674407370955161 and digit 6, (max - 6) / 10 is
      // 1844674407370955160, so the next step would wrap.
      if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
        return std::unexpected("value of " + std::string(what) + " version number exceeds u64::MAX");
      }
      value = value * 10 + digit;
    }
    return value;
  }

  std::expected<void, std::string> expect_dot(std::string_view after) {
    // At the end of input the message names the number that was due next: minor after major, patch
    // after minor.
    if (pos_ >= text_.size()) {
      return std::unexpected("unexpected end of input while parsing " +
                             std::string(after == "major" ? "minor" : "patch") + " version number");
    }
    if (text_[pos_] != '.') {
      return std::unexpected("unexpected character " + describe(text_[pos_]) + " after " + std::string(after) +
                             " version number");
    }
    ++pos_;
    return {};
  }

  // Dot-separated, non-empty identifiers of [0-9A-Za-z-]; numeric pre-release identifiers
  // may not have leading zeros (build metadata may).
  std::expected<std::string, std::string> identifiers(std::string_view what, bool numeric_without_leading_zero) {
    const std::size_t start = pos_;
    std::size_t segment_start = pos_;
    while (true) {
      while (pos_ < text_.size() && is_identifier_char(text_[pos_])) ++pos_;
      const std::string_view segment = text_.substr(segment_start, pos_ - segment_start);
      if (segment.empty()) {
        // An empty segment, as in "1.0.0-a..b" or after a trailing dot, reports as empty; a stray
        // character such as '!' is named instead.
        if (pos_ < text_.size() && text_[pos_] != '.' && text_[pos_] != '+') {
          return std::unexpected("unexpected character " + describe(text_[pos_]) + " while parsing " +
                                 std::string(what));
        }
        return std::unexpected("empty identifier segment in " + std::string(what));
      }
      // Only all-digit pre-release pieces are checked: "01" is refused there, while "0a" passes,
      // and "01" passes in build metadata.
      if (numeric_without_leading_zero && all_digits(segment) && segment.size() > 1 && segment.front() == '0') {
        return std::unexpected("invalid leading zero in " + std::string(what));
      }
      if (peek() != '.') break;
      ++pos_;
      segment_start = pos_;
    }
    // The whole dotted text, without its '-' or '+', which parse has already skipped.
    return std::string(text_.substr(start, pos_ - start));
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  // An empty text yields no parts, so an absent build ranks below any present one in
  // compare_identifiers.
  if (text.empty()) return parts;
  while (true) {
    const std::size_t dot = text.find('.');
    parts.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return parts;
}

// Digit strings of any length compared as numbers (leading zeros ignored).
std::strong_ordering compare_digit_strings(std::string_view a, std::string_view b) {
  const auto strip = [](std::string_view s) {
    const std::size_t first = s.find_first_not_of('0');
    // All zeros strip to empty, so "0" and "000" compare equal.
    return first == std::string_view::npos ? std::string_view{} : s.substr(first);
  };
  const std::string_view x = strip(a);
  const std::string_view y = strip(b);
  // With the leading zeros gone, the longer string is the larger number; equal lengths compare
  // digit by digit.
  if (x.size() != y.size()) return x.size() <=> y.size();
  const int c = x.compare(y);
  return c <=> 0;
}

std::strong_ordering compare_ascii(std::string_view a, std::string_view b) { return a.compare(b) <=> 0; }

// Dot-separated identifiers compared from the left: numeric ones as numbers, below any
// alphanumeric one, others in ASCII order; a shorter list ranks below a longer one it begins.
// Build metadata also ranks equal numbers written with more digits higher.
enum class DigitTies { Equal, MoreDigitsRankHigher };

std::strong_ordering compare_identifiers(std::string_view a, std::string_view b, DigitTies ties) {
  const auto left = split_dots(a);
  const auto right = split_dots(b);
  for (std::size_t i = 0; i < std::min(left.size(), right.size()); ++i) {
    const bool left_numeric = all_digits(left[i]);
    const bool right_numeric = all_digits(right[i]);
    std::strong_ordering order = std::strong_ordering::equal;
    if (left_numeric && right_numeric) {
      order = compare_digit_strings(left[i], right[i]);
      // For build metadata "01" ranks above "1", though both name the number one.
      if (order == 0 && ties == DigitTies::MoreDigitsRankHigher) order = left[i].size() <=> right[i].size();
    } else if (left_numeric != right_numeric) {
      order = left_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      order = compare_ascii(left[i], right[i]);
    }
    if (order != 0) return order;
  }
  // Every shared piece is equal: "alpha" ranks below "alpha.1".
  return left.size() <=> right.size();
}

std::strong_ordering compare_pre_release(std::string_view a, std::string_view b) {
  // A version without pre-release ranks above the same version with one.
  if (a.empty() || b.empty()) return a.empty() <=> b.empty();
  return compare_identifiers(a, b, DigitTies::Equal);
}

}  // namespace

std::expected<config::SemanticVersion, std::string> parse_semver(std::string_view text) {
  return Parser(text).parse();
}

std::strong_ordering compare_precedence(const config::SemanticVersion& a, const config::SemanticVersion& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  return compare_pre_release(a.pre, b.pre);
}

std::strong_ordering compare_build_metadata(std::string_view a, std::string_view b) {
  return compare_identifiers(a, b, DigitTies::MoreDigitsRankHigher);
}

std::strong_ordering compare_versions(const config::SemanticVersion& a, const config::SemanticVersion& b) {
  if (auto c = compare_precedence(a, b); c != 0) return c;
  // Build metadata only breaks a precedence tie: 1.0.2+1 ranks above 1.0.2, but 1.0.3 ranks above
  // 1.0.2+9.
  return compare_build_metadata(a.build, b.build);
}

}  // namespace zelmo::update
