#pragma once
// The three facilities the shell registers, in this order: child processes, message
// dialogs, updater. Their native operations are reachable only from the shell's own code;
// pages get their start-up scripts, and every call a page makes is refused.

#include "framework/facility.hpp"

#include <memory>

namespace zelmo::framework {

std::unique_ptr<Facility> make_child_process_facility();
std::unique_ptr<Facility> make_message_dialog_facility();
std::unique_ptr<Facility> make_updater_facility();

}  // namespace zelmo::framework
