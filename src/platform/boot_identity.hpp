#pragma once
// Which run of the operating system this is: it changes at every boot, so a record made
// before a power cut or a restart can be told from one of this session.

#include <string>

namespace zelmo::platform {

// A text that is the same for every process until the machine restarts; empty when the
// system does not say.
std::string boot_identifier();

}  // namespace zelmo::platform
