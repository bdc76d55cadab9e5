// `--status` and `--update-status`: whether this copy updates itself and why not, and the
// till's lines (kiosk, printing and its queue, the policy's notes, the last start).
#include "shell/status_request.hpp"
#include "shell/help_request.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace zelmo::shell {
namespace {

using ::testing::HasSubstr;

struct SelfUpdateRow {
  const char* installer_kind;
  bool installs_in_place;
  bool policy_enabled;
  // This is the verdict self_update_of must give for the row's installer kind, in-place flag and
  // policy switch.
  SelfUpdate expected;
};

TEST(StatusRequest, SaysWhyACopyDoesNotUpdateItself) {
  // The rows trace the decision order. "deb" gives PackageManager whatever the flag or policy. An
  // unknown or empty kind without in-place install gives SourceBuild even with the policy off. An
  // unknown kind installed in place gives PerUser, or SwitchedOff when the policy is off. "nsis"
  // gives Updates, or SwitchedOff. So the policy switch matters only for copies that could
  // otherwise update.
  for (const auto& row : {SelfUpdateRow{"deb", false, true, SelfUpdate::PackageManager},
                          SelfUpdateRow{"deb", true, true, SelfUpdate::PackageManager},
                          SelfUpdateRow{"unknown", false, true, SelfUpdate::SourceBuild},
                          SelfUpdateRow{"", false, true, SelfUpdate::SourceBuild},
                          SelfUpdateRow{"unknown", false, false, SelfUpdate::SourceBuild},
                          SelfUpdateRow{"unknown", true, true, SelfUpdate::PerUser},
                          SelfUpdateRow{"unknown", true, false, SelfUpdate::SwitchedOff},
                          SelfUpdateRow{"nsis", false, true, SelfUpdate::Updates},
                          SelfUpdateRow{"nsis", false, false, SelfUpdate::SwitchedOff}}) {
    policy::UpdatePolicy policy;
    policy.enabled = row.policy_enabled;
    EXPECT_EQ(self_update_of(row.installer_kind, row.installs_in_place, policy), row.expected)
        << row.installer_kind << " " << row.installs_in_place << " " << row.policy_enabled;
  }
  auto configuration = config::make_shell_configuration();
  // A state rooted at an empty path holds no recorded check, so the report can only show the
  // configured and derived lines.
  const update::UpdateState nothing_kept{std::filesystem::path()};
  // The SourceBuild verdict is spelled out after the "desactivadas" line, while Updates shows a
  // plain "activadas" line.
  EXPECT_THAT(update_status_report(configuration, {}, SelfUpdate::SourceBuild, nothing_kept),
              HasSubstr("actualizaciones: desactivadas: compilado desde el c\xC3\xB3" "digo fuente"));
  EXPECT_THAT(update_status_report(configuration, {}, SelfUpdate::Updates, nothing_kept),
              HasSubstr("actualizaciones: activadas\n"));
}

TEST(StatusRequest, TillLines) {
  policy::PolicyReading reading;
  reading.policy.kiosk.enabled = true;
  reading.policy.printing.silent = true;
  reading.policy.printing.printer = "Recibos";
  reading.notes = {"/etc/zelmo-pos/policy.json: se aplica kiosk.enabled"};
  // With these two queues the report names the first as the default printer and gives a line of
  // its own to the stopped one. That line carries the stopped queue's reason and the fact that it
  // refuses jobs.
  const std::vector<platform::PrinterQueue> queues = {
      {"Oficina", true, platform::QueueState::Idle, true, ""},
      {"Recibos", false, platform::QueueState::Stopped, false, "sin papel"}};
  // The end time is 3600 s after the start and the exit code is 0, so the last-start line carries
  // the start, the version with pid, the stage, the end, the code and the reason.
  const LastStart last{"1.4.2",
                       42,
                       std::chrono::sys_seconds(std::chrono::seconds(1797580800)),
                       "ventana principal abierta",
                       std::chrono::sys_seconds(std::chrono::seconds(1797584400)),
                       0,
                       "cerrado por el usuario"};
  // The report ends every line, including the last, with a line feed, in a fixed order: kiosk,
  // printing, requested printer, default printer, queues, policy notes, last start.
  EXPECT_EQ(till_status_report(reading, queues, last),
            "quiosco: activado (pantalla completa, no se puede cerrar, puntero oculto)\n"
            "impresi\xC3\xB3n: silenciosa (sin di\xC3\xA1logo)\n"
            "impresora pedida: \xC2\xABRecibos\xC2\xBB\n"
            "impresora predeterminada: \xC2\xAB" "Oficina\xC2\xBB\n"
            "cola \xC2\xABRecibos\xC2\xBB: detenida (sin papel), no acepta trabajos\n"
            "pol\xC3\xADtica: /etc/zelmo-pos/policy.json: se aplica kiosk.enabled\n"
            "\xC3\xBAltimo arranque: 2026-12-18T08:00:00Z, versi\xC3\xB3n 1.4.2 (pid 42): ventana principal abierta; "
            "termin\xC3\xB3 2026-12-18T09:00:00Z con c\xC3\xB3" "digo 0 (cerrado por el usuario)\n");

  // An unreachable print system is passed as the error side of PrinterQueues. Its message is
  // quoted in the queue line instead of any per-queue lines.
  const PrinterQueues unreachable =
      std::unexpected(platform::PrintSystemError{platform::PrintSystemError::Kind::Unreachable, "no hay servidor"});
  // An empty reading, no queues and no last start each fall back to a fixed wording, checked line
  // by line below.
  const auto without = till_status_report({}, unreachable, std::nullopt);
  EXPECT_THAT(without, HasSubstr("quiosco: desactivado\n"));
  EXPECT_THAT(without, HasSubstr("impresi\xC3\xB3n: con el di\xC3\xA1logo del sistema\n"));
  EXPECT_THAT(without, HasSubstr("cola: estado de la cola no disponible (no hay servidor)\n"));
  EXPECT_THAT(without, HasSubstr("pol\xC3\xADtica: ninguna (valores por defecto)\n"));
  EXPECT_THAT(without, HasSubstr("\xC3\xBAltimo arranque: ninguno anotado\n"));
}

TEST(StatusRequest, LastStartRecordReadsBack) {
  // A record with no end time and no exit code represents a run still in progress. Its text says
  // no end was recorded.
  const LastStart running{"1.4.2", 7, std::chrono::sys_seconds(std::chrono::seconds(1797580800)), "arrancando",
                          std::nullopt, std::nullopt, ""};
  EXPECT_THAT(last_start_text(running), HasSubstr("sin fin anotado"));
  const auto folder = std::filesystem::path(::testing::TempDir()) / "last-start-test";
  std::filesystem::create_directories(folder);
  LastStart ended = running;
  ended.ended = running.started + std::chrono::seconds(60);
  ended.exit_code = 1;
  ended.end_reason = "fall\xC3\xB3 al arrancar: El servicio interno se cerr\xC3\xB3 al arrancar.";
  // Each record is written with last_start_json and read back, then compared through
  // last_start_text. The check covers everything the rendering shows, with and without an end.
  for (const auto& record : {running, ended}) {
    std::ofstream(folder / "last-start.json") << last_start_json(record);
    const auto read = read_last_start(folder / "last-start.json");
    ASSERT_TRUE(read);
    EXPECT_EQ(last_start_text(*read), last_start_text(record));
  }
  // Malformed JSON makes read_last_start return an empty result rather than a partial record.
  std::ofstream(folder / "last-start.json") << "{no";
  EXPECT_FALSE(read_last_start(folder / "last-start.json"));
  std::filesystem::remove_all(folder);
}

TEST(HelpRequest, OnlyTheSoleArgumentIsAnsweredAndEveryCommandIsListed) {
  const auto configuration = config::make_shell_configuration();
  using Arguments = std::vector<std::string>;
  // Help is answered only when it is the sole argument, matched case-sensitively. A trailing extra
  // argument, an argument before it, or "--Help" all return nullopt so normal startup goes on.
  for (const auto& arguments : {Arguments{"zelmo-pos"}, Arguments{"zelmo-pos", "--help", "x"},
                                Arguments{"zelmo-pos", "x", "--help"}, Arguments{"zelmo-pos", "--Help"}}) {
    EXPECT_EQ(answer_help_request(configuration, arguments), std::nullopt) << arguments.back();
  }
  const auto text = help_text(configuration);
  for (const char* command : {"--help", "--version", "--status", "--update-status", "--self-check", "--install",
                              "--autostart", "zelmo-pos.log"}) {
    EXPECT_THAT(text, HasSubstr(command));
  }
#ifndef _WIN32
  EXPECT_THAT(text, HasSubstr("/etc/zelmo-pos/policy.json"));
#endif
  ::testing::internal::CaptureStdout();
  // "-h" is accepted as well, prints exactly help_text and returns 0 as the exit code.
  EXPECT_EQ(answer_help_request(configuration, {"zelmo-pos", "-h"}), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), text);
}

}  // namespace
}  // namespace zelmo::shell
