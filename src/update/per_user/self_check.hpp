#pragma once
// `zelmo-pos --self-check`: a new version proves it can run before it is made current. It
// loads every library the shell needs (the window toolkit and web engine included) without
// opening a display, finds its `zelmo-sidecar` runnable next to it, and exits 0.

#include "update/update_error.hpp"

#include <chrono>
#include <filesystem>
#include <string_view>

namespace zelmo::update::per_user {

inline constexpr std::string_view SELF_CHECK_OPTION = "--self-check";
// A shell loads in well under a second; the bound only stops one that hangs.
inline constexpr std::chrono::seconds SELF_CHECK_BOUND{20};

// The check itself, run by the shell being checked: a line on standard output and 0, or
// what is wrong on standard error and 1.
int run_self_check(std::string_view version);

// Runs `folder`'s shell with the self-check argument within SELF_CHECK_BOUND; a shell that
// cannot be started, exits with anything but 0 or does not end in time is refused (kind
// ProgramFolder, with what it wrote last).
UpdateResult<void> prove_program_runs(const std::filesystem::path& folder);

}  // namespace zelmo::update::per_user
