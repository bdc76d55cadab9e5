/*
 * Drives run_update_flow through scripted steps and a fake application, and checks what the flow
 * asks, writes and shows. The UpdateFlow fixture replaces building the checker, checking,
 * installing and writing diagnostics with lambdas that log each call into calls_ and each written
 * line into lines_, and that hand back the results a test set beforehand. The fake app records
 * dialogs, cleanup and restarts. Across the tests the order is: policy and packaging are looked at
 * first, then the checker is built, then it checks, then the user is asked, then the install runs,
 * and a failure at one stage stops every later one. The UpdateFlowDefaults tests run the real
 * steps instead and capture standard error.
 */
#include "update/update_flow.hpp"
#include "policy/policy_reading.hpp"

#include "fake_app.hpp"
#include "policy/policy_reading.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zelmo::update {
namespace {

using framework::DialogAnswer;
using framework::DialogKind;
using ::testing::ElementsAre;
using Strings = std::vector<std::string>;

// Only the offered and current versions are set; the offer dialog's text is built from the offered
// version, and the install step logs it.
UpdateOffer offer_of(std::string version) {
  UpdateOffer offer;
  offer.version = std::move(version);
  offer.current_version = "1.0.2";
  return offer;
}

// Scripted steps that record what the flow asked of them.
class UpdateFlow : public ::testing::Test {
 protected:
  // fake_ is declared before app_, so it is built first and app_ can be made from it. The
  // arguments given to the fake are what the flow later passes on as
  // CallerSettings.process_arguments.
  explicit UpdateFlow(config::ShellConfiguration configuration = config::make_shell_configuration())
      : fake_(std::make_shared<testing::FakeApp>(std::move(configuration),
                                                 Strings{"/opt/zelmo/zelmo-pos", "--mode=demo"})),
        app_(fake_) {
    // Keeps the settings the flow passed, so tests can inspect them after run(); it fails only
    // when a test has set build_error_.
    steps_.build_checker = [this](const config::ShellConfiguration&, CallerSettings settings) -> UpdateResult<UpdateChecker> {
      calls_.push_back("build");
      settings_ = std::move(settings);
      if (build_error_) return std::unexpected(*build_error_);
      return UpdateChecker{};
    };
    // Returns check_result_ unchanged; its default, an empty optional, means the server offered
    // nothing newer.
    steps_.check = [this](const UpdateChecker&) -> UpdateResult<std::optional<UpdateOffer>> {
      calls_.push_back("check");
      return check_result_;
    };
    // The "install:" prefix with the version shows both that the install ran and which offer it
    // was given.
    steps_.install = [this](const UpdateOffer& offer) -> UpdateResult<InstalledUpdate> {
      calls_.push_back("install:" + offer.version);
      return install_result_;
    };
    // Lines are collected here instead of reaching standard error, so tests compare them exactly,
    // newline included.
    steps_.write_diagnostic = [this](std::string_view line) { lines_.emplace_back(line); };
  }

  // Runs with the scripted steps; the UpdateFlowDefaults tests call the overload without steps to
  // get the real ones.
  void run() { run_update_flow(app_, steps_); }
  testing::FakeApp::Record record() const { return fake_->record(); }

  std::shared_ptr<testing::FakeApp> fake_;
  framework::AppHandle app_;
  UpdateFlowSteps steps_;
  // Empty means building the checker succeeds.
  std::optional<UpdateError> build_error_;
  // By default the check succeeds and finds no newer release, the NoNewerReleaseIsSilent case.
  UpdateResult<std::optional<UpdateOffer>> check_result_ = std::optional<UpdateOffer>{};
  // By default installing succeeds and names no new program, which leads to a plain "restart".
  UpdateResult<InstalledUpdate> install_result_ = InstalledUpdate{};
  CallerSettings settings_;
  Strings calls_;
  Strings lines_;
};

// With no policy kept on the app: no extra headers, a 15-second timeout, the fake's own arguments
// and no proxy. Calling the pre-exit hook makes the app run its cleanup, and that is the only call
// the fake records.
TEST_F(UpdateFlow, CheckerIsGivenTheShellsSettings) {
  run();
  EXPECT_TRUE(settings_.extra_headers.empty());
  EXPECT_EQ(settings_.timeout_seconds, 15);
  EXPECT_EQ(settings_.process_arguments, (Strings{"/opt/zelmo/zelmo-pos", "--mode=demo"}));
  EXPECT_EQ(settings_.proxy, std::nullopt);
  ASSERT_TRUE(settings_.pre_exit_hook);
  settings_.pre_exit_hook();
  EXPECT_THAT(record().calls, ElementsAre("cleanup"));
}

TEST_F(UpdateFlow, CheckerTakesTheProxyTheAdministratorNamed) {
  policy::AdministratorPolicy policy;
  policy.update.proxy = "http://proxy.tienda:3128";
  // The policy is kept on the app before run(), which is where the flow reads the proxy from.
  policy::keep_policy(app_, policy);
  run();
  EXPECT_EQ(settings_.proxy, "http://proxy.tienda:3128");
}

// A checker that cannot be built stops the flow after "build": no check, no dialog, and one line
// that carries the builder's own message.
TEST_F(UpdateFlow, CheckerThatCannotBeBuiltIsReportedAndNothingIsAsked) {
  build_error_ = UpdateError{UpdateErrorKind::EmptyEndpoints, "Updater does not have any endpoints set."};
  run();
  EXPECT_THAT(calls_, ElementsAre("build"));
  EXPECT_THAT(lines_, ElementsAre("[updater] no disponible (¿pubkey sin configurar?): "
                                  "Updater does not have any endpoints set.\n"));
  EXPECT_TRUE(record().calls.empty());
}

TEST_F(UpdateFlow, FailedCheckIsReportedWithoutDialog) {
  // A network failure gets its own prefix, different from the prefix a refused manifest gets
  // below.
  check_result_ = std::unexpected(UpdateError{UpdateErrorKind::Network, "error sending request for url (https://u/)"});
  run();
  EXPECT_THAT(lines_, ElementsAre("[updater] sin comprobar (¿offline?): error sending request for url (https://u/)\n"));
  EXPECT_TRUE(record().calls.empty());
}

TEST_F(UpdateFlow, RefusedManifestIsOneLineOfItsOwnWithoutDialog) {
  check_result_ = std::unexpected(UpdateError{UpdateErrorKind::ManifestRefused, "The manifest expired at 2020-01-01T00:00:00Z"});
  run();
  EXPECT_THAT(lines_, ElementsAre("[updater] manifiesto rechazado: The manifest expired at 2020-01-01T00:00:00Z\n"));
  EXPECT_TRUE(record().calls.empty());
}

// Channel and version prefix go from the policy into the fleet settings unchanged; the state
// folder is a folder named updater inside the app's identifier folder.
TEST_F(UpdateFlow, ThePolicyChoosesTheChannelAndPin) {
  policy::AdministratorPolicy chosen;
  chosen.update.channel = "piloto";
  chosen.update.version_prefix = "1.4.";
  policy::keep_policy(app_, chosen);
  run();
  EXPECT_EQ(settings_.fleet.channel, "piloto");
  EXPECT_EQ(settings_.fleet.version_prefix, "1.4.");
  ASSERT_TRUE(settings_.fleet.state_folder);
  EXPECT_EQ(settings_.fleet.state_folder->filename(), "updater") << *settings_.fleet.state_folder;
  EXPECT_EQ(settings_.fleet.state_folder->parent_path().filename(), "com.zelmo.pos") << *settings_.fleet.state_folder;
}

// Switched off, not even the checker is built; the one line written is the fixed
// UPDATES_SWITCHED_OFF_LINE.
TEST_F(UpdateFlow, ThePolicySwitchesChecksOff) {
  policy::AdministratorPolicy chosen;
  chosen.update.enabled = false;
  policy::keep_policy(app_, chosen);
  run();
  EXPECT_TRUE(calls_.empty());
  EXPECT_THAT(lines_, ElementsAre(std::string(UPDATES_SWITCHED_OFF_LINE)));
}

TEST_F(UpdateFlow, NoNewerReleaseIsSilent) {
  run();
  EXPECT_THAT(calls_, ElementsAre("build", "check"));
  EXPECT_TRUE(lines_.empty());
  EXPECT_TRUE(record().calls.empty());
}

TEST_F(UpdateFlow, DeclinedOfferDownloadsNothing) {
  check_result_ = std::optional<UpdateOffer>(offer_of("1.0.3-beta.1"));
  // A rejected offer never reaches the install step and writes no line; only the question dialog
  // is recorded.
  fake_->script_dialog_answers({DialogAnswer::Rejected});
  run();
  EXPECT_THAT(calls_, ElementsAre("build", "check"));
  EXPECT_TRUE(lines_.empty());
  const auto seen = record();
  EXPECT_THAT(seen.calls, ElementsAre("dialog:Actualización disponible"));
  const auto& question = seen.dialogs.at(0);
  EXPECT_EQ(question.text,
            "Hay una nueva versión de Zelmo POS (1.0.3-beta.1).\n\n¿Quieres instalarla ahora? La aplicación se reiniciará.");
  EXPECT_EQ(question.kind, DialogKind::Info);
  EXPECT_EQ(question.accept_label, "Instalar ahora");
  EXPECT_EQ(question.reject_label, "Ahora no");
}

TEST_F(UpdateFlow, FailedInstallationIsWrittenAndShownAndTheShellGoesOn) {
  check_result_ = std::optional<UpdateOffer>(offer_of("1.0.3"));
  install_result_ = std::unexpected(UpdateError{UpdateErrorKind::Signature, "The signature verification failed"});
  // The second scripted answer is used by the failure dialog that follows the failed install.
  fake_->script_dialog_answers({DialogAnswer::Accepted, DialogAnswer::Accepted});
  run();
  EXPECT_THAT(calls_, ElementsAre("build", "check", "install:1.0.3"));
  EXPECT_THAT(lines_, ElementsAre("[updater] fallo al instalar: The signature verification failed\n"));
  const auto seen = record();
  // No "restart" follows, so after a failed install the running version carries on.
  EXPECT_THAT(seen.calls, ElementsAre("dialog:Actualización disponible", "dialog:Zelmo POS"));
  const auto& failure = seen.dialogs.at(1);
  EXPECT_EQ(failure.text,
            "No se pudo instalar la actualización.\n\nThe signature verification failed\n\n"
            "Puedes intentarlo más tarde; mientras tanto la versión actual sigue funcionando.");
  EXPECT_EQ(failure.kind, DialogKind::Error);
  EXPECT_EQ(failure.accept_label, std::nullopt);  // a single OK button
  EXPECT_EQ(failure.reject_label, std::nullopt);
}

// A successful install that names no program restarts the current program right after the dialog.
TEST_F(UpdateFlow, InstallationThatReturnsRequestsARestart) {
  check_result_ = std::optional<UpdateOffer>(offer_of("1.0.3"));
  fake_->script_dialog_answers({DialogAnswer::Accepted});
  run();
  EXPECT_THAT(record().calls, ElementsAre("dialog:Actualización disponible", "restart"));
  EXPECT_TRUE(lines_.empty());
}

// The default configuration with only the recorded installer kind changed.
config::ShellConfiguration packaged_as(std::string installer_kind) {
  auto configuration = config::make_shell_configuration();
  configuration.target.installer_kind = std::move(installer_kind);
  return configuration;
}

// The installer kind as recorded in the executable, whether an update would have a place to
// go (a per-user install it runs from), and the one line written instead of asking the
// server (none: the flow checks and offers).
struct PackagedCase {
  std::string recorded;
  // Injected as the installs_in_place step, replacing whatever the real check would say about this
  // machine.
  bool installs_in_place;
  // Empty means the flow checks with the server and offers the update.
  std::optional<std::string> line;
};

const std::string DEB_LINE =
    "[updater] instalado desde un paquete .deb: las actualizaciones llegan por el gestor de paquetes (apt)\n";
const std::string SOURCE_LINE =
    "[updater] fuera de una instalación por usuario (instalado desde el código fuente o sin instalar): no se "
    "actualiza solo; las versiones nuevas se instalan con `zelmo-pos --install` desde su archivo\n";

class UpdateFlowPackagedAs : public UpdateFlow, public ::testing::WithParamInterface<PackagedCase> {
 protected:
  // GetParam() is available in the constructor, so the base is built with the case's installer
  // kind.
  UpdateFlowPackagedAs() : UpdateFlow(packaged_as(GetParam().recorded)) {
    steps_.installs_in_place = [] { return GetParam().installs_in_place; };
  }
};

// The offer is scripted and then rejected, so a row that checks ends at the dialog, while a row
// that writes its line must leave calls_ and the fake's record empty.
TEST_P(UpdateFlowPackagedAs, OnlyAShellThatCanReplaceItselfAsksTheServer) {
  check_result_ = std::optional<UpdateOffer>(offer_of("1.0.3"));
  fake_->script_dialog_answers({DialogAnswer::Rejected});
  run();
  if (!GetParam().line) {
    EXPECT_THAT(calls_, ElementsAre("build", "check"));
    EXPECT_TRUE(lines_.empty());
    EXPECT_THAT(record().calls, ElementsAre("dialog:Actualización disponible"));
  } else {
    EXPECT_TRUE(calls_.empty()) << "the server was asked";
    EXPECT_THAT(lines_, ElementsAre(*GetParam().line));
    EXPECT_TRUE(record().calls.empty()) << "something was offered";
  }
}

// Only the exact word "deb" writes DEB_LINE, whether installed in place or not. "DEB", "deb " and
// an empty kind behave like "unknown": they check when installed in place and write SOURCE_LINE
// otherwise. "rpm", "appimage" and "nsis" check even when not installed in place.
INSTANTIATE_TEST_SUITE_P(
    Kinds, UpdateFlowPackagedAs,
    ::testing::Values(PackagedCase{"deb", true, DEB_LINE}, PackagedCase{"deb", false, DEB_LINE},
                      PackagedCase{"unknown", true, std::nullopt}, PackagedCase{"unknown", false, SOURCE_LINE},
                      PackagedCase{"rpm", false, std::nullopt}, PackagedCase{"appimage", false, std::nullopt},
                      PackagedCase{"nsis", false, std::nullopt}, PackagedCase{"DEB", true, std::nullopt},
                      PackagedCase{"DEB", false, SOURCE_LINE}, PackagedCase{"deb ", true, std::nullopt},
                      PackagedCase{"", true, std::nullopt}, PackagedCase{"", false, SOURCE_LINE}),
    [](const ::testing::TestParamInfo<PackagedCase>& kind_case) {
      // Parameter names may not hold spaces, so each space becomes '_'; the two suffixes keep
      // every row's name unique. For example, "deb " in place gives "deb__in_place_checks".
      std::string name = kind_case.param.recorded.empty() ? "empty" : kind_case.param.recorded;
      for (char& c : name) {
        if (c == ' ') c = '_';
      }
      name += kind_case.param.installs_in_place ? "_in_place" : "_elsewhere";
      return name + (kind_case.param.line ? "_does_not_check" : "_checks");
    });

// The real steps of a Debian-packaged shell: the one line reaches standard error and the
// updater, which would fail on this configuration, is never built.
TEST(UpdateFlowDefaults, DebianPackageWritesItsOneLineToStandardError) {
  auto configuration = packaged_as("deb");
  // With no endpoints, building the real checker would fail, so getting only DEB_LINE shows that
  // the package check comes before the build.
  configuration.updater.endpoints.clear();
  framework::AppHandle app(std::make_shared<testing::FakeApp>(configuration));
  ::testing::internal::CaptureStderr();
  run_update_flow(app);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), DEB_LINE);
}

#ifndef _WIN32
// The real steps of a shell that no package recorded, run from a build folder (as after
// `cmake --install`): its one line, and no updater built either.
TEST(UpdateFlowDefaults, ShellOutsideAPerUserInstallWritesItsOneLineToStandardError) {
  auto configuration = packaged_as("unknown");
  // As in the Debian case, no endpoints: the exact output shows the updater build was never
  // reached.
  configuration.updater.endpoints.clear();
  framework::AppHandle app(std::make_shared<testing::FakeApp>(configuration));
  ::testing::internal::CaptureStderr();
  run_update_flow(app);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), SOURCE_LINE);
}
#endif

TEST_F(UpdateFlow, NewlyInstalledProgramIsStartedInsteadOfThisOne) {
  check_result_ = std::optional<UpdateOffer>(offer_of("1.0.3"));
  // A returned program path turns the restart into starting that program instead of this one.
  install_result_ = InstalledUpdate{"/home/u/.local/share/zelmo-pos/current/zelmo-pos"};
  fake_->script_dialog_answers({DialogAnswer::Accepted});
  run();
  EXPECT_THAT(record().calls, ElementsAre("dialog:Actualización disponible",
                                          "restart as /home/u/.local/share/zelmo-pos/current/zelmo-pos"));
  EXPECT_TRUE(lines_.empty());
}

TEST_F(UpdateFlow, InstallerThatCannotBeStartedIsWrittenAndTheCurrentVersionComesBack) {
  check_result_ = std::optional<UpdateOffer>(offer_of("1.0.3"));
  // Only one answer is scripted, because a failed installer start shows no failure dialog.
  install_result_ = std::unexpected(UpdateError{UpdateErrorKind::InstallerStart, "Permission denied"});
  fake_->script_dialog_answers({DialogAnswer::Accepted});
  run();
  EXPECT_THAT(lines_, ElementsAre("[updater] fallo al instalar: Permission denied\n"));
  // The windows are gone by then: no dialog, the same version again.
  EXPECT_THAT(record().calls, ElementsAre("dialog:Actualización disponible", "restart"));
}

// The real steps, wired to a configuration that building refuses: the line names the
// checker's own reason and nothing is asked of any server.
TEST(UpdateFlowDefaults, RealCheckerRefusingTheConfigurationIsReported) {
  // "nsis" passes the packaging checks, so the real checker is built and refuses the empty
  // endpoints; the written line carries that refusal.
  auto configuration = packaged_as("nsis");
  configuration.updater.endpoints.clear();
  framework::AppHandle app(std::make_shared<testing::FakeApp>(configuration));
  ::testing::internal::CaptureStderr();
  run_update_flow(app);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[updater] no disponible (¿pubkey sin configurar?): Updater does not have any endpoints set.\n");
}

}  // namespace
}  // namespace zelmo::update
