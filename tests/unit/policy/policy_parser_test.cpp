// The policy's JSON: what each setting accepts, and that nothing in the file stops a start.

#include "policy/policy_parser.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

namespace zelmo::policy {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr std::string_view WHERE = "/etc/zelmo-pos/policy.json";

TEST(PolicyParser, ReadsEverySetting) {
  const auto reading = parse_policy(R"({
    "update": {"channel": "beta", "check_interval_hours": 0.5, "install_window": {"start": "02:30", "minutes": 180},
               "version_prefix": "1.4.", "enabled": false, "proxy": "http://proxy.shop:3128"},
    "kiosk": {"enabled": true, "hide_pointer": false},
    "printing": {"silent": true, "printer": "Recibos", "paper": "80x297mm", "margins_mm": 2.5},
    "permissions": {"allow": ["camera", "notifications"]}})",
                                    WHERE);
  const auto& policy = reading.policy;
  EXPECT_EQ(policy.update.channel, "beta");
  EXPECT_EQ(policy.update.check_interval, 1800s);
  EXPECT_EQ(policy.update.install_window, (InstallWindow{150min, 180min}));
  EXPECT_EQ(policy.update.version_prefix, "1.4.");
  EXPECT_FALSE(policy.update.enabled);
  EXPECT_EQ(policy.update.proxy, "http://proxy.shop:3128");
  EXPECT_TRUE(policy.kiosk.enabled);
  EXPECT_FALSE(policy.kiosk.hide_pointer);
  EXPECT_TRUE(policy.printing.silent);
  EXPECT_EQ(policy.printing.printer, "Recibos");
  EXPECT_EQ(policy.printing.paper, (PaperSize{80, 297}));
  EXPECT_EQ(policy.printing.margins_mm, 2.5);
  EXPECT_TRUE(policy.permissions.allows("camera"));
  EXPECT_FALSE(policy.permissions.allows("microphone"));
  ASSERT_EQ(reading.notes.size(), 1u);
  EXPECT_THAT(reading.notes[0], AllOf(HasSubstr(WHERE), HasSubstr("update.channel"), HasSubstr("permissions.allow")));
}

TEST(PolicyParser, EmptyPolicyIsTheDefaults) {
  const auto reading = parse_policy("{}", WHERE);
  const AdministratorPolicy defaults;
  EXPECT_TRUE(reading.policy.update.enabled);
  EXPECT_EQ(reading.policy.update.channel, "stable");
  EXPECT_EQ(reading.policy.update.check_interval, 6h);
  EXPECT_FALSE(reading.policy.update.install_window);
  EXPECT_FALSE(reading.policy.update.proxy);
  EXPECT_FALSE(reading.policy.kiosk.enabled);
  EXPECT_TRUE(reading.policy.kiosk.hide_pointer);
  EXPECT_FALSE(reading.policy.printing.silent);
  EXPECT_THAT(reading.policy.permissions.allow, IsEmpty());
  EXPECT_THAT(reading.notes, ElementsAre(HasSubstr("ning\xC3\xBAn ajuste aplicado")));
}

// A bad value leaves that setting at its default, keeps the others, and one note names it.
struct BadValue {
  const char* document;
  const char* named;  // the setting the note must name
  std::function<bool(const AdministratorPolicy&)> kept_default;
};

class PolicyBadValue : public ::testing::TestWithParam<BadValue> {};

TEST_P(PolicyBadValue, KeepsTheDefaultAndSaysWhich) {
  const auto& row = GetParam();
  const auto reading = parse_policy(row.document, WHERE);
  EXPECT_TRUE(row.kept_default(reading.policy)) << row.document;
  const auto named = std::ranges::count_if(reading.notes, [&](const std::string& note) {
    return note.starts_with(std::string(row.named) + ":") && note.find("valor por defecto") != std::string::npos;
  });
  EXPECT_EQ(named, 1) << ::testing::PrintToString(reading.notes);
  // The setting next to it in the same file still applies.
  EXPECT_TRUE(reading.policy.kiosk.enabled) << row.document;
}

const auto is_stable = [](const AdministratorPolicy& p) { return p.update.channel == "stable"; };
const auto six_hours = [](const AdministratorPolicy& p) { return p.update.check_interval == 6h; };
const auto no_window = [](const AdministratorPolicy& p) { return !p.update.install_window; };
const auto no_proxy = [](const AdministratorPolicy& p) { return !p.update.proxy; };

INSTANTIATE_TEST_SUITE_P(
    Rows, PolicyBadValue,
    ::testing::Values(
        // A channel names a file beside the manifest: nothing that could leave its folder.
        BadValue{R"({"kiosk": {"enabled": true}, "update": {"channel": "../../etc/passwd"}})", "update.channel", is_stable},
        BadValue{R"({"kiosk": {"enabled": true}, "update": {"channel": "Beta"}})", "update.channel", is_stable},
        BadValue{R"({"kiosk": {"enabled": true}, "update": {"channel": ""}})", "update.channel", is_stable},
        BadValue{R"({"kiosk": {"enabled": true}, "update": {"channel": 7}})", "update.channel", is_stable},
        BadValue{R"({"kiosk": {"enabled": true}, "update": {"check_interval_hours": 0}})", "update.check_interval_hours", six_hours},
        BadValue{R"({"kiosk": {"enabled": true}, "update": {"check_interval_hours": -3}})", "update.check_interval_hours", six_hours},
        BadValue{R"({"kiosk": {"enabled": true}, "update": {"check_interval_hours": "6"}})", "update.check_interval_hours", six_hours},
        BadValue{R"({"kiosk": {"enabled": true}, "update": {"check_interval_hours": 1e9}})", "update.check_interval_hours", six_hours},
        // A number beyond a double's range is one bad value, not an unreadable file.
        BadValue{R"({"kiosk": {"enabled": true}, "update": {"check_interval_hours": 1e400}})", "update.check_interval_hours", six_hours},
        BadValue{R"({"update": {"check_interval_hours": -1.5E+999}, "kiosk": {"enabled": true}})", "update.check_interval_hours", six_hours},
        BadValue{R"({"kiosk": {"enabled": true}, "update": {"install_window": {"start": "02:00", "minutes": 1e999}}})", "update.install_window", no_window},
        BadValue{R"({"kiosk": {"enabled": true}, "update": {"install_window": {"start": "24:00", "minutes": 60}}})", "update.install_window", no_window},
        BadValue{R"({"kiosk": {"enabled": true}, "update": {"install_window": {"start": "2:00", "minutes": 60}}})", "update.install_window", no_window},
        BadValue{R"({"kiosk": {"enabled": true}, "update": {"install_window": {"start": "02:00", "minutes": 0}}})", "update.install_window", no_window},
        BadValue{R"({"kiosk": {"enabled": true}, "update": {"install_window": {"start": "02:00", "minutes": 1441}}})", "update.install_window", no_window},
        BadValue{R"({"kiosk": {"enabled": true}, "update": {"install_window": {"start": "02:00"}}})", "update.install_window", no_window},
        BadValue{R"({"kiosk": {"enabled": true}, "update": {"install_window": "02:00-05:00"}})", "update.install_window", no_window},
        BadValue{R"({"kiosk": {"enabled": true}, "update": {"version_prefix": "1.4.*"}})", "update.version_prefix",
                 [](const AdministratorPolicy& p) { return p.update.version_prefix.empty(); }},
        BadValue{R"({"kiosk": {"enabled": true}, "update": {"enabled": "no"}})", "update.enabled",
                 [](const AdministratorPolicy& p) { return p.update.enabled; }},
        BadValue{R"({"kiosk": {"enabled": true}, "update": {"enabled": 2}})", "update.enabled",
                 [](const AdministratorPolicy& p) { return p.update.enabled; }},
        // Credentials are a secret, and secrets never go in the policy.
        BadValue{R"({"kiosk": {"enabled": true}, "update": {"proxy": "http://ana:clave@proxy.shop:3128"}})", "update.proxy", no_proxy},
        BadValue{R"({"kiosk": {"enabled": true}, "update": {"proxy": "ftp://proxy.shop:21"}})", "update.proxy", no_proxy},
        BadValue{R"({"kiosk": {"enabled": true}, "update": {"proxy": "http://proxy.shop:99999"}})", "update.proxy", no_proxy},
        BadValue{R"({"kiosk": {"enabled": true}, "update": {"proxy": "http://proxy.shop:3128/path?x"}})", "update.proxy", no_proxy},
        BadValue{R"({"kiosk": {"enabled": true, "hide_pointer": "yes"}})", "kiosk.hide_pointer",
                 [](const AdministratorPolicy& p) { return p.kiosk.hide_pointer; }},
        BadValue{R"({"kiosk": {"enabled": true}, "printing": {"paper": "80x297"}})", "printing.paper",
                 [](const AdministratorPolicy& p) { return !p.printing.paper; }},
        BadValue{R"({"kiosk": {"enabled": true}, "printing": {"paper": "5x297mm"}})", "printing.paper",
                 [](const AdministratorPolicy& p) { return !p.printing.paper; }},
        BadValue{R"({"kiosk": {"enabled": true}, "printing": {"margins_mm": -1}})", "printing.margins_mm",
                 [](const AdministratorPolicy& p) { return !p.printing.margins_mm; }},
        BadValue{R"({"kiosk": {"enabled": true}, "printing": {"margins_mm": 2e308}})", "printing.margins_mm",
                 [](const AdministratorPolicy& p) { return !p.printing.margins_mm; }},
        BadValue{R"({"kiosk": {"enabled": true}, "permissions": {"allow": ["camera", 1e400]}})", "permissions.allow",
                 [](const AdministratorPolicy& p) { return p.permissions.allow.empty(); }},
        BadValue{R"({"kiosk": {"enabled": true}, "printing": {"silent": null}})", "printing.silent",
                 [](const AdministratorPolicy& p) { return !p.printing.silent; }},
        BadValue{R"({"kiosk": {"enabled": true}, "permissions": {"allow": "camera"}})", "permissions.allow",
                 [](const AdministratorPolicy& p) { return p.permissions.allow.empty(); }}));

// A printer is named as the system's print service names it: CUPS queue names hold no
// spaces, Windows printer names usually do.
TEST(PolicyParser, PrinterNamesFollowTheSystemsRules) {
  struct Case {
    std::string name;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"Recibos", true},
      {"", false},
      {"Recibos\ncaja", false},
      {std::string(300, 'r'), false},
#ifdef _WIN32
      {"EPSON TM-T20II Receipt", true},
      {"\\\\caja\\Recibos", true},
      {"Recibos, caja 1", false},
#else
      {"Recibos_caja-1", true},
      {"Recibos caja 1", false},
      {"../x", false},
      {"Recibos#1", false},
#endif
  };
  for (const auto& c : cases) {
    const auto reading = parse_policy(json{{"printing", {{"printer", c.name}}}}.dump(), WHERE);
    EXPECT_EQ(reading.policy.printing.printer.has_value(), c.accepted) << c.name;
    if (!c.accepted) {
      EXPECT_THAT(reading.notes, testing::Contains(HasSubstr("printing.printer"))) << c.name;
    }
  }
}

TEST(PolicyParser, SwitchesMayBeZeroOrOneAsInTheWindowsKey) {
  const auto reading = parse_policy(R"({"update": {"enabled": 0}, "kiosk": {"enabled": 1}})", WHERE);
  EXPECT_FALSE(reading.policy.update.enabled);
  EXPECT_TRUE(reading.policy.kiosk.enabled);
}

TEST(PolicyParser, NamedPaperSizes) {
  EXPECT_EQ(parse_policy(R"({"printing": {"paper": "A4"}})", WHERE).policy.printing.paper, (PaperSize{210, 297}));
  EXPECT_EQ(parse_policy(R"({"printing": {"paper": "58x210.5mm"}})", WHERE).policy.printing.paper, (PaperSize{58, 210.5}));
}

TEST(PolicyParser, UnknownKeysAreNamedInOneLineAndIgnored) {
  const auto reading = parse_policy(
      R"({"update": {"channel": "beta", "colour": "red"}, "theme": {}, "kiosk": {"sound": true}, "bad\nkey": 1})", WHERE);
  EXPECT_EQ(reading.policy.update.channel, "beta");
  const auto unknown = std::ranges::find_if(reading.notes, [](const std::string& n) { return n.starts_with("claves desconocidas"); });
  ASSERT_NE(unknown, reading.notes.end());
  EXPECT_THAT(*unknown, AllOf(HasSubstr("update.colour"), HasSubstr("theme"), HasSubstr("kiosk.sound"), HasSubstr(R"("bad\nkey")")));
  // Each note is one log line.
  for (const auto& note : reading.notes) EXPECT_EQ(note.find('\n'), std::string::npos) << note;
}

TEST(PolicyParser, UnknownPermissionNamesAreDroppedAndNamed) {
  const auto reading = parse_policy(R"({"permissions": {"allow": ["camera", "usb", "camera"]}})", WHERE);
  EXPECT_THAT(reading.policy.permissions.allow, ElementsAre("camera"));
  EXPECT_THAT(reading.notes, testing::Contains(AllOf(HasSubstr("permissions.allow"), HasSubstr("\"usb\""))));
}

// A number too large for a double costs its own setting only; the note says what it was.
// Numbers inside strings, and numbers too small for a double, are read as ever.
TEST(PolicyParser, NumbersBeyondADoubleCostOnlyTheirSetting) {
  const auto reading = parse_policy(R"({"kiosk": {"enabled": true, "x": 1e999},
    "update": {"check_interval_hours": 1e400, "channel": "beta", "version_prefix": "1e400"},
    "printing": {"printer": "a\"1e400", "margins_mm": 1e-400}})",
                                    WHERE);
  EXPECT_TRUE(reading.policy.kiosk.enabled);
  EXPECT_EQ(reading.policy.update.channel, "beta");
  EXPECT_EQ(reading.policy.update.version_prefix, "1e400");
  EXPECT_EQ(reading.policy.update.check_interval, 6h);
  EXPECT_EQ(reading.policy.printing.printer, "a\"1e400");
  EXPECT_EQ(reading.policy.printing.margins_mm, 0.0);
  EXPECT_THAT(reading.notes, testing::Contains("update.check_interval_hours: n\xC3\xBAmero fuera de rango (1e400); "
                                               "queda el valor por defecto (6)"));
  EXPECT_THAT(reading.notes, testing::Contains(HasSubstr("claves desconocidas, ignoradas: kiosk.x")));
  EXPECT_THAT(reading.notes, testing::Not(testing::Contains(HasSubstr("se ignora entera"))));
}

// A file that is not a policy at all is ignored as a whole, with one line.
TEST(PolicyParser, NotAPolicyIsIgnoredWhole) {
  for (const char* text : {"", "{\"update\": ", "[1, 2]", "\"kiosk\"", "{\"kiosk\": {\"enabled\": true}} trailing",
                           "{\"update\": {\"channel\": \"\xFF\"}}"}) {
    const auto reading = parse_policy(text, WHERE);
    EXPECT_FALSE(reading.policy.kiosk.enabled) << text;
    ASSERT_EQ(reading.notes.size(), 1u) << text;
    EXPECT_THAT(reading.notes[0], AllOf(HasSubstr(WHERE), HasSubstr("se ignora entera"))) << text;
  }
  const auto section = parse_policy(R"({"update": [], "kiosk": {"enabled": true}})", WHERE);
  EXPECT_TRUE(section.policy.kiosk.enabled);
  EXPECT_THAT(section.notes, testing::Contains(HasSubstr("update: se esperaba un objeto")));
}

}  // namespace
}  // namespace zelmo::policy
