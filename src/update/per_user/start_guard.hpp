#pragma once
// How a start of the shell meets the per-user install: the `--install` entry, and the
// probation of a newly installed version — kept once it reaches its main window, replaced by
// the previous version when its start fails or never finished.

#include "config/shell_configuration.hpp"
#include "framework/app_handle.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelmo::update {

// Called first, before the application is built (no display needed): `zelmo-pos --install`
// runs the installation and `zelmo-pos --self-check` the self-check, and give their exit
// code; any other start gives none. A shell the package manager installed refuses to install.
std::optional<int> run_install_command_if_asked(const config::ShellConfiguration& configuration,
                                                const std::vector<std::string>& arguments);

// Called once this process is the session's shell, before the application is built. What
// killed installs left behind is cleared. A version on probation whose earlier start never
// reached its main window (it crashed or was killed) is rolled back here and the previous
// version replaces this process; a first start is marked as begun. The previous version
// started while the new one is current (the launcher's fallback) rolls the new one back.
void judge_earlier_start(const std::vector<std::string>& arguments);

// Called when the start failed and the user dismissed the fatal dialog. If this version is
// on probation, the previous one is made current again and a restart into it is requested:
// returns true, and the caller does not end the application itself.
bool roll_back_failed_start(const framework::AppHandle& app);

// The application is ending the ordinary way (a close, the end of the session). A first
// start of a version on probation that ends so, before its main window, was interrupted
// and not failed: the version stays on probation for the next start.
void note_interrupted_start();

// The main window was reached: a version on probation is kept.
void confirm_start();

// Whether `version`, signed as `signature`, failed on this install and must not be offered
// again (a newer version, or the same one signed again, is).
bool is_rejected_offer(std::string_view version, std::string_view signature);

}  // namespace zelmo::update
