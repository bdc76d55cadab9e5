#include "platform/boot_identity.hpp"

namespace zelmo::platform {

// Not needed by the Windows installs yet (their installer owns the switch of versions).
std::string boot_identifier() { return {}; }

}  // namespace zelmo::platform
