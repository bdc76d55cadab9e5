// Takes an update the way the shell does after the user accepted it, through install_update:
// the package is downloaded, its signature checked, the installer written into a fresh
// temporary folder and started through the Windows shell with the update's command line;
// this process then ends with status 0. A failure is printed and ends the process with
// status 1.
//   install_update_child <url> <signature> <public key> <mode> [shell arguments...]
// <mode>: quiet|passive|basicUi; the signature and key in the base64 form the manifest and
// the configuration carry them.
#include "update/install.hpp"

#include <cstdio>
#include <string_view>

namespace {

zelmo::config::WindowsInstallMode mode_named(std::string_view mode) {
  return mode == "quiet"     ? zelmo::config::WindowsInstallMode::Quiet
         : mode == "basicUi" ? zelmo::config::WindowsInstallMode::BasicUi
                             : zelmo::config::WindowsInstallMode::Passive;
}

int failed(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: install_update_child <url> <signature> <public key> <mode> [arguments...]\n");
    return 64;
  }
  zelmo::update::UpdateOffer offer;
  offer.version = "1.0.3";
  offer.product_name = "Zelmo POS";
  offer.download_url = argv[1];
  offer.signature = argv[2];
  offer.public_key = argv[3];
  offer.install_mode = mode_named(argv[4]);
  offer.process_arguments.push_back("zelmo-pos.exe");
  for (int i = 5; i < argc; ++i) offer.process_arguments.emplace_back(argv[i]);

  const auto installed = zelmo::update::install_update(offer, {}, {});
  if (!installed) return failed(installed.error().message);
  return failed("install_update returned: no installer was started");
}
