// The machine's policy key on Windows: each value under HKLM\SOFTWARE\Policies\Zelmo\Zelmo POS
// names one setting by its dotted path, and reads as the same policy the Linux file gives.

#include "platform/administrator_policy_source.hpp"
#include "policy/policy_parser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <windows.h>

namespace zelmo {
namespace {

using namespace std::chrono_literals;

// The tests write their values under this key and expect find_administrator_policy to read them
// from it; writing under HKEY_LOCAL_MACHINE needs the rights to change the machine hive.
constexpr const wchar_t* KEY = L"SOFTWARE\\Policies\\Zelmo\\Zelmo POS";

class WindowsPolicy : public ::testing::Test {
 protected:
  // Each test starts with no key and leaves none behind, so a value set by one test can't reach
  // another; the result is not checked because the key is often absent already.
  void SetUp() override { RegDeleteTreeW(HKEY_LOCAL_MACHINE, KEY); }
  void TearDown() override { RegDeleteTreeW(HKEY_LOCAL_MACHINE, KEY); }

  // The size counts the ending NUL as well: for "beta" it is (4 + 1) * 2 = 10 bytes. For
  // REG_MULTI_SZ the value already holds the NULs between texts, and this added one ends the list.
  void set_text(const wchar_t* name, const std::wstring& value, DWORD type = REG_SZ) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, KEY, name, type, value.c_str(),
                              static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  }
  // A REG_DWORD value is stored as the four bytes of the number.
  void set_number(const wchar_t* name, DWORD value) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, KEY, name, REG_DWORD, &value, sizeof value), ERROR_SUCCESS);
  }
};

// SetUp has removed the key, so the lookup must succeed and report NoPolicy rather than fail.
TEST_F(WindowsPolicy, NoKeyIsNoPolicy) {
  const auto lookup = platform::find_administrator_policy();
  ASSERT_TRUE(lookup) << lookup.error().message;
  EXPECT_TRUE(std::holds_alternative<platform::NoPolicy>(*lookup));
}

TEST_F(WindowsPolicy, ValuesReadAsTheSettingsTheyName) {
  set_text(L"update.channel", L"beta");
  set_number(L"update.enabled", 0);
  set_number(L"update.check_interval_hours", 2);
  set_text(L"update.install_window.start", L"02:30");
  set_number(L"update.install_window.minutes", 90);
  set_number(L"kiosk.enabled", 1);
  set_text(L"printing.printer", L"Recibos-\u00F1");
  // REG_MULTI_SZ: the texts one after another, each ended by a NUL, then one more NUL.
  set_text(L"permissions.allow", std::wstring(L"camera\0notifications\0", 21), REG_MULTI_SZ);
  // This name matches no setting, and its value holds quotes and a backslash: the document made
  // from the key must still parse, and the parser's notes must name it.
  set_text(L"update.colour", L"with \"quotes\" and \\");

  const auto lookup = platform::find_administrator_policy();
  ASSERT_TRUE(lookup) << lookup.error().message;
  ASSERT_TRUE(std::holds_alternative<platform::PolicyDocument>(*lookup));
  const auto& document = std::get<platform::PolicyDocument>(*lookup);
  // The registry values come back as one JSON document, read by the same parser as the Linux file.
  const auto reading = policy::parse_policy(document.json, document.where);
  const auto& policy = reading.policy;
  EXPECT_EQ(policy.update.channel, "beta");
  EXPECT_FALSE(policy.update.enabled);
  EXPECT_EQ(policy.update.check_interval, 2h);
  // "02:30" becomes 2 * 60 + 30 = 150 minutes after midnight, and the window lasts the 90 minutes
  // given.
  EXPECT_EQ(policy.update.install_window, (policy::InstallWindow{150min, 90min}));
  EXPECT_TRUE(policy.kiosk.enabled);
  // The wide character from the registry must come back as its two UTF-8 bytes.
  EXPECT_EQ(policy.printing.printer, "Recibos-\xC3\xB1");
  EXPECT_TRUE(policy.permissions.allows("camera"));
  EXPECT_TRUE(policy.permissions.allows("notifications"));
  bool unknown_named = false;
  // Any note that mentions the name is enough.
  for (const auto& note : reading.notes) unknown_named |= note.find("update.colour") != std::string::npos;
  EXPECT_TRUE(unknown_named) << document.json;
}

}  // namespace
}  // namespace zelmo
