// The service's environment, executable and paths.
#include "service/data_locations.hpp"
#include "service/service_environment.hpp"
#include "service/service_executable.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace zelmo::service {
namespace {

DataLocations sample_locations() {
  return data_locations_under("/home/ana/.local/share", "/home/ana/.config", "/opt/zelmo-pos/zelmo-pos", "com.zelmo.pos");
}

TEST(DataLocations, AreFormedUnderTheUserFoldersAndTheShellsFolder) {
  const auto l = sample_locations();
  EXPECT_EQ(l.data_directory, "/home/ana/.local/share/com.zelmo.pos");
  EXPECT_EQ(l.uploads_directory, "/home/ana/.local/share/com.zelmo.pos/uploads");
  EXPECT_EQ(l.database_file, "/home/ana/.local/share/com.zelmo.pos/zelmo.db");
  EXPECT_EQ(l.secrets_file, "/home/ana/.local/share/com.zelmo.pos/secrets.json");
  EXPECT_EQ(l.resource_directory, "/opt/zelmo-pos");
  EXPECT_EQ(l.migrations_directory, "/opt/zelmo-pos/drizzle");
  EXPECT_EQ(l.static_directory, "/opt/zelmo-pos/ui");
  EXPECT_EQ(l.protection_key_directory, "/home/ana/.config/com.zelmo.pos");
}

TEST(ServicePathText, DropsOnlyALeadingLongPathPrefix) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"(\\?\C:\Program Files\Zelmo POS)", R"(C:\Program Files\Zelmo POS)"},
      {R"(C:\Program Files\Zelmo POS)", R"(C:\Program Files\Zelmo POS)"},
      {R"(C:\a\\?\b)", R"(C:\a\\?\b)"},
      {"/opt/zelmo-pos", "/opt/zelmo-pos"},
#ifndef _WIN32  // bytes make a path only on POSIX; Windows paths are UTF-16
      {"/home/caf\xC3\xA9", "/home/caf\xC3\xA9"},
      {"/home/caf\xE9", "/home/caf\xEF\xBF\xBD"},
#endif
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(service_path_text(in), out) << in;
}

TEST(ServiceExecutable, LiesNextToTheShellOrAboveADepsFolder) {
  struct Case {
    const char* shell;
    const char* os;
    const char* service;
  };
  const Case cases[] = {
      {"/opt/zelmo-pos/zelmo-pos", "linux", "/opt/zelmo-pos/zelmo-sidecar"},
      {"/opt/zelmo-pos/deps/zelmo-pos", "linux", "/opt/zelmo-pos/zelmo-sidecar"},
      {"/opt/deps-old/zelmo-pos", "linux", "/opt/deps-old/zelmo-sidecar"},
      {"/opt/zelmo-pos/zelmo-pos", "windows", "/opt/zelmo-pos/zelmo-sidecar.exe"},
  };
  for (const auto& c : cases) {
    const auto found = service_executable_path(c.shell, c.os);
    ASSERT_TRUE(found.has_value()) << c.shell;
    EXPECT_EQ(*found, c.service) << c.shell;
  }
  EXPECT_FALSE(service_executable_path("zelmo-pos", "linux").has_value());
}

TEST(ServiceEnvironment, HoldsTheNineVariables) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX folders; on Windows the service's nine variables are checked end to end by WindowsLaunch";
#endif
  const Secretos secrets{"j", "s", "d"};
  const auto env = service_environment(sample_locations(), secrets, "1.0.2-beta.1+b7");
  const EnvironmentMap expected = {
      {"ZELMO_DB_URL", "file:/home/ana/.local/share/com.zelmo.pos/zelmo.db"},
      {"ZELMO_UPLOADS_DIR", "/home/ana/.local/share/com.zelmo.pos/uploads"},
      {"ZELMO_MIGRATIONS_DIR", "/opt/zelmo-pos/drizzle"},
      {"ZELMO_STATIC_DIR", "/opt/zelmo-pos/ui"},
      {"ZELMO_JWT_SECRET", "j"},
      {"ZELMO_SCANNER_TOKEN", "s"},
      {"ZELMO_DB_ENCRYPTION_KEY", "d"},
      {"ZELMO_APP_VERSION", "1.0.2-beta.1+b7"},
      {"NODE_ENV", "production"},
  };
  EXPECT_EQ(env, expected);
}

TEST(ServiceEnvironment, AValueWithANulIsRefusedNamingOnlyTheVariable) {
  EXPECT_TRUE(check_environment_values({{"A", "x"}, {"B", ""}}).has_value());
  const auto refused = check_environment_values({{"ZELMO_DB_ENCRYPTION_KEY", std::string("k3y\0rest", 8)}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message.find("ZELMO_DB_ENCRYPTION_KEY"), std::string::npos);
  EXPECT_EQ(refused.error().message.find("k3y"), std::string::npos);
}

TEST(MergeEnvironment, ReplacesInheritedNamesIgnoringCaseAndKeepsTheRest) {
  const std::vector<std::string> inherited = {"PATH=/usr/bin", "NODE_ENV=development", "node_env=x",
                                              "Zelmo_App_Version=0.9", "LANG=es_ES.UTF-8", "ODD", "EMPTY="};
  const EnvironmentMap added = {{"NODE_ENV", "production"}, {"ZELMO_APP_VERSION", "1.0.2"}};
  auto merged = merge_environment(inherited, added);
  std::ranges::sort(merged);
  const std::vector<std::string> expected = {"EMPTY=", "LANG=es_ES.UTF-8", "NODE_ENV=production", "ODD",
                                             "PATH=/usr/bin", "ZELMO_APP_VERSION=1.0.2"};
  EXPECT_EQ(merged, expected);
}

}  // namespace
}  // namespace zelmo::service
