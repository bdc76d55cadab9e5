#pragma once
// `zelmo-pos --self-check` on a machine with a window back end that is loaded at run time:
// load the web engine, open a window on a built-in page, close it, and say what was found.

#include "config/shell_configuration.hpp"

namespace zelmo::framework {

// Prints one line on standard output (what was found) or standard error (what failed);
// returns the exit status: 0 when the page loaded, else 1.
int run_window_self_check(const config::ShellConfiguration& configuration);

}  // namespace zelmo::framework
