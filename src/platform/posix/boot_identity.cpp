#include "platform/boot_identity.hpp"

#include "platform/durable_files.hpp"

namespace zelmo::platform {

std::string boot_identifier() {
  // A random UUID the kernel draws once per boot.
  const auto text = read_file_if_exists("/proc/sys/kernel/random/boot_id", 64);
  if (!text || !*text) return {};
  std::string id = **text;
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  return id;
}

}  // namespace zelmo::platform
