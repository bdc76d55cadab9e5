#include "shell/setup_step.hpp"

namespace zelmo::shell {

// Filled in with the service launch; for now the shell only shows its splash window.
Result<void> run_setup_step(framework::AppHandle /*app*/) { return {}; }

}  // namespace zelmo::shell
