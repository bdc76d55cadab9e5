// The secrets record's JSON form: written byte for byte as the service's files have always
// had it, and read back strictly.
#include "service/secrets.hpp"

#include <nlohmann/json.hpp>

#include <array>

namespace zelmo::service {
namespace {

using json = nlohmann::json;

constexpr std::array<std::string_view, 3> MEMBER_NAMES = {"jwt", "scanner", "db"};

std::string quoted(const std::string& value) {
  try {
    return json(value).dump(-1, ' ', false, json::error_handler_t::replace);
  } catch (const json::exception&) {
    return "\"\"";  // unreachable: replace never throws for strings
  }
}

// Watches the parse events of the top-level object and checks its three members. Never
// keeps or reports a value: only member names appear in its messages.
class RecordChecker final : public nlohmann::json_sax<json> {
 public:
  std::array<int, 3> seen{};
  Secretos record;
  std::string problem;

  bool null() override { return value("null"); }
  bool boolean(bool) override { return value("a boolean"); }
  bool number_integer(number_integer_t) override { return value("a number"); }
  bool number_unsigned(number_unsigned_t) override { return value("a number"); }
  bool number_float(number_float_t, const string_t&) override { return value("a number"); }
  bool binary(binary_t&) override { return value("binary data"); }
  bool string(string_t& text) override {
    if (depth_ == 1 && member_ >= 0) assign(text);
    return value(nullptr);
  }
  bool start_object(std::size_t) override {
    if (depth_ == 0) {
      ++depth_;
      return true;
    }
    const bool ok = value("an object");
    ++depth_;
    return ok;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    const bool ok = value("an array");
    ++depth_;
    return ok;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool key(string_t& name) override {
    member_ = -1;
    if (depth_ != 1) return true;
    for (std::size_t i = 0; i < MEMBER_NAMES.size(); ++i) {
      if (name == MEMBER_NAMES[i]) member_ = static_cast<int>(i);
    }
    if (member_ >= 0 && ++seen[static_cast<std::size_t>(member_)] > 1) {
      problem = "the member \"" + std::string(MEMBER_NAMES[static_cast<std::size_t>(member_)]) +
                "\" appears more than once";
      return false;
    }
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
    // The parser's own message quotes the text it read, which may be a secret.
    if (problem.empty()) problem = "it is not valid JSON (at byte " + std::to_string(position) + ")";
    return false;
  }

 private:
  // A value starts. At the top it must be the object; as one of the three members' value
  // it must be a string (`kind` null means a string).
  bool value(const char* kind) {
    if (depth_ == 0) {
      problem = "it is not a JSON object";
      return false;
    }
    if (depth_ == 1 && member_ >= 0 && kind != nullptr) {
      problem = "the member \"" + std::string(MEMBER_NAMES[static_cast<std::size_t>(member_)]) + "\" is " + kind +
                ", not a string";
      return false;
    }
    if (depth_ == 1) member_ = -1;
    return true;
  }

  void assign(string_t& text) {
    switch (member_) {
      case 0: record.jwt = std::move(text); break;
      case 1: record.scanner = std::move(text); break;
      default: record.db = std::move(text); break;
    }
  }

  int depth_ = 0;
  int member_ = -1;
};

}  // namespace

std::string serialize_secrets(const Secretos& secrets) {
  return "{\n  \"jwt\": " + quoted(secrets.jwt) + ",\n  \"scanner\": " + quoted(secrets.scanner) +
         ",\n  \"db\": " + quoted(secrets.db) + "\n}";
}

Result<Secretos> parse_secrets(std::string_view json_text) {
  // The JSON reader would skip a byte-order mark silently; the record never has one.
  if (json_text.starts_with("\xEF\xBB\xBF")) return fail("it begins with a byte-order mark");
  RecordChecker checker;
  bool ok = false;
  try {
    ok = json::sax_parse(json_text.begin(), json_text.end(), &checker, json::input_format_t::json, true, false);
  } catch (const std::exception&) {
    ok = false;
    if (checker.problem.empty()) checker.problem = "it can't be parsed";
  }
  if (!ok) return fail(checker.problem.empty() ? std::string("it is not valid JSON") : checker.problem);
  for (std::size_t i = 0; i < MEMBER_NAMES.size(); ++i) {
    if (checker.seen[i] == 0) return fail("the member \"" + std::string(MEMBER_NAMES[i]) + "\" is missing");
  }
  return std::move(checker.record);
}

}  // namespace zelmo::service
