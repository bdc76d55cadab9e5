// Hands an installer package to the updater's installation step the way an accepted
// update does: written into a fresh temporary folder, started through the Windows shell
// with the update's command line, and this process ends with status 0.
//   install_update_child <package> <install mode: quiet|passive|basicUi> [shell arguments...]
#include "update/install.hpp"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: install_update_child <package> <mode> [arguments...]\n");
    return 64;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<std::uint8_t> package{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  zelmo::update::UpdateOffer offer;
  offer.version = "1.0.3";
  offer.product_name = "Zelmo POS";
  const std::string mode = argv[2];
  offer.install_mode = mode == "quiet"     ? zelmo::config::WindowsInstallMode::Quiet
                       : mode == "basicUi" ? zelmo::config::WindowsInstallMode::BasicUi
                                           : zelmo::config::WindowsInstallMode::Passive;
  offer.process_arguments.push_back("zelmo-pos.exe");
  for (int i = 3; i < argc; ++i) offer.process_arguments.emplace_back(argv[i]);
  const auto command = zelmo::update::prepare_installer(offer, package, zelmo::update::default_install_place());
  if (!command) {
    std::fprintf(stderr, "%s\n", command.error().message.c_str());
    return 1;
  }
  std::printf("%s\n%s\n", command->file.c_str(), command->parameter_text().c_str());
  std::fflush(stdout);
  zelmo::update::start_installer_and_exit(*command, {});
}
