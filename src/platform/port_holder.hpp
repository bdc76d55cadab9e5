#pragma once
// Which process holds the socket listening for TCP connections to 127.0.0.1 on a port: the
// one the shell started (or a process it started in turn), or another program.

#include "platform/error.hpp"

#include <cstdint>
#include <optional>

namespace zelmo::platform {

enum class PortHolderKind {
  Nobody,      // nothing listens
  Ours,        // every listener belongs to the process or one of its descendants
  AnotherOne,  // at least one listener belongs to another process
};

struct PortHolder {
  PortHolderKind kind = PortHolderKind::Nobody;
  std::optional<int> other_pid;  // the other process, when this user may see it
};

// Looks at every socket that takes connections to 127.0.0.1:`port` (bound to that address,
// to 0.0.0.0 or to the IPv6 any address) in LISTEN state, and at who holds it, compared
// with process `pid` and its descendants.
Result<PortHolder> loopback_port_holder(std::uint16_t port, int pid);

}  // namespace zelmo::platform
