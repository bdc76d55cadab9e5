#pragma once
// Once per start: check for a newer release, ask the user, install it or say why not.

#include "framework/app_handle.hpp"

namespace zelmo::update {

void run_update_flow(framework::AppHandle app);

}  // namespace zelmo::update
