// The run's first and last log lines: what they show, and that an argument's value (which may
// be the service's or the updater's secret) never shows.
#include "log/run_lines.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelmo::log {
namespace {

struct ShownArguments {
  std::vector<std::string> arguments;
  const char* shown;
};

TEST(RunLines, ArgumentsShowSwitchNamesButNeverValues) {
  const std::vector<ShownArguments> rows = {
      {{"/opt/zelmo-pos/zelmo-pos"}, "ninguno"},
      {{"zelmo-pos", "--demo"}, "--demo"},
      {{"zelmo-pos", "--modo=demo"}, "--modo=<oculto>"},
      {{"zelmo-pos", "--token=s3cr3t-4f9a", "-v"}, "--token=<oculto> -v"},
      // A value given as the next argument could be anything: it is hidden on its own.
      {{"zelmo-pos", "--token", "s3cr3t-4f9a"}, "--token <oculto>"},
      {{"zelmo-pos", "s3cr3t-4f9a"}, "<oculto>"},
      {{"zelmo-pos", "-"}, "<oculto>"},
      {{"zelmo-pos", "--"}, "<oculto>"},
      {{"zelmo-pos", "--clave con espacios"}, "<oculto>"},
      {{"zelmo-pos", "--0123456789abcdef0123456789abcdef0123456789"}, "<oculto>"},
      {{"zelmo-pos", "--x=a=b"}, "--x=<oculto>"},
      {{"zelmo-pos", "--=s3cr3t"}, "<oculto>"},
  };
  for (const auto& row : rows) EXPECT_EQ(shown_arguments(row.arguments), row.shown) << row.arguments.back();
}

TEST(RunLines, StartAndEndLines) {
  const std::vector<std::string> arguments = {"zelmo-pos", "--token=s3cr3t-4f9a"};
  EXPECT_EQ(start_line("1.4.2", 4242, arguments),
            "[zelmo-pos] inicio: versi\xC3\xB3n 1.4.2, pid 4242, argumentos: --token=<oculto>\n");
  EXPECT_EQ(end_line(0, "cerrado por el usuario"), "[zelmo-pos] fin: c\xC3\xB3" "digo 0, cerrado por el usuario\n");
  EXPECT_EQ(end_line(std::nullopt, "una biblioteca termin\xC3\xB3 el proceso"),
            "[zelmo-pos] fin: c\xC3\xB3" "digo desconocido, una biblioteca termin\xC3\xB3 el proceso\n");
}

}  // namespace
}  // namespace zelmo::log
