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
// runs the installation and gives its exit code; any other start gives none.
std::optional<int> run_install_command_if_asked(const config::ShellConfiguration& configuration,
                                                const std::vector<std::string>& arguments);

// Called once this process is the session's shell, before the application is built. A
// version on probation whose earlier start never reached its main window (it crashed or
// was killed) is rolled back here and the previous version replaces this process; a first
// start is marked as begun.
void judge_earlier_start(const std::vector<std::string>& arguments);

// Called when the start failed and the user dismissed the fatal dialog. If this version is
// on probation, the previous one is made current again and a restart into it is requested:
// returns true, and the caller does not end the application itself.
bool roll_back_failed_start(const framework::AppHandle& app);

// The main window was reached: a version on probation is kept.
void confirm_start();

// Whether `version` was rolled back on this install and must not be offered again.
bool is_rejected_version(std::string_view version);

}  // namespace zelmo::update
