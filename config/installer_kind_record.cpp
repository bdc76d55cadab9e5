#include "installer_kind_record.hpp"

#include "build_settings.hpp"

namespace zelmo::config {
namespace {

// volatile: the bytes must be read from the executable at run time, never folded into the
// code as the value the compiler saw, since packaging may have rewritten them.
[[gnu::used]] constinit const volatile InstallerKindRecord installer_kind_record =
    make_installer_kind_record(build::BUNDLE_TYPE);

}  // namespace

std::string recorded_installer_kind() {
  std::string kind;
  for (std::size_t i = 0; i < INSTALLER_KIND_FIELD_SIZE && installer_kind_record.kind[i] != '\0'; ++i) {
    kind.push_back(installer_kind_record.kind[i]);
  }
  return kind;
}

}  // namespace zelmo::config
