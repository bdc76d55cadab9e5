#include "framework/toolkit_check.hpp"

namespace zelmo::framework {

// This build has no window back end yet; there is nothing more to load.
std::string toolkit_versions() { return "no window back end"; }

}  // namespace zelmo::framework
