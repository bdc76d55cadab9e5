#include "config/permissions.hpp"

#include <gtest/gtest.h>

#include <iomanip>
#include <ostream>
#include <string>
#include <string_view>

namespace zelmo::config {
namespace {

// A grant added here would be a permission pages never get: the page channel refuses
// every call whatever the tables hold, so they must stay empty.
TEST(PermissionGrants, GrantNothing) {
  const PermissionGrants& grants = permission_grants();
  EXPECT_TRUE(grants.capabilities.empty());
  EXPECT_TRUE(grants.allowed_commands.empty());
  EXPECT_TRUE(grants.denied_commands.empty());
}

struct RefusalCase {
  std::string_view command;
  std::string_view text;
};

// Names the case by its command, with control bytes escaped, in test listings.
void PrintTo(const RefusalCase& c, std::ostream* out) {
  *out << '"';
  for (const char ch : c.command) {
    if (static_cast<unsigned char>(ch) < 0x20) {
      *out << "\\x" << std::hex << std::setw(2) << std::setfill('0') << static_cast<int>(ch) << std::dec;
    } else {
      *out << ch;
    }
  }
  *out << '"';
}

class CommandRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(CommandRefusal, NamesTheCommandExactlyAsSent) {
  EXPECT_EQ(command_refusal(GetParam().command), GetParam().text);
}

using namespace std::string_view_literals;

INSTANTIATE_TEST_SUITE_P(
    Table, CommandRefusal,
    ::testing::Values(
        RefusalCase{"plugin:dialog|message", "Command plugin:dialog|message not allowed by ACL"},
        RefusalCase{"plugin:window|close", "Command plugin:window|close not allowed by ACL"},
        RefusalCase{"plugin:updater|check", "Command plugin:updater|check not allowed by ACL"},
        // The prefix alone is still a framework name.
        RefusalCase{"plugin:", "Command plugin: not allowed by ACL"},
        RefusalCase{"greet", "Command greet not found"},
        RefusalCase{"", "Command  not found"},
        // The prefix is matched exactly: case, leading space and a missing colon make a
        // name of the shell's own (of which there are none).
        RefusalCase{"Plugin:window|close", "Command Plugin:window|close not found"},
        RefusalCase{" plugin:window|close", "Command  plugin:window|close not found"},
        RefusalCase{"plugin|window", "Command plugin|window not found"},
        // Spaces, braces and non-ASCII text are copied untouched, never interpreted.
        RefusalCase{"plugin:dialog|ask twice ", "Command plugin:dialog|ask twice  not allowed by ACL"},
        RefusalCase{"say {} {0}", "Command say {} {0} not found"},
        RefusalCase{"plugin:caja|abrir cajón ✓", "Command plugin:caja|abrir cajón ✓ not allowed by ACL"},
        RefusalCase{"señal\tnueva\nlínea", "Command señal\tnueva\nlínea not found"},
        RefusalCase{"a\0b"sv, "Command a\0b not found"sv}));

}  // namespace
}  // namespace zelmo::config
