// Holds the session of the instance folder given, as a running shell does, says so by
// creating "held" in that folder, and waits to be ended from outside.
//   session_holder <instance folder>
#include "shell/single_instance.hpp"

#include <windows.h>

#include <fstream>

int main(int argc, char** argv) {
  if (argc != 2) return 64;
  const std::filesystem::path folder(argv[1]);
  auto claim = zelmo::shell::claim_session(folder, std::chrono::milliseconds(300));
  if (!claim || !std::holds_alternative<std::unique_ptr<zelmo::shell::SessionInstance>>(*claim)) return 3;
  std::ofstream(folder / "held") << "held\n";
  ::Sleep(INFINITE);
}
