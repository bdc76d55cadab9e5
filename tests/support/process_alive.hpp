#pragma once
// Whether a process still runs, for tests that check nothing was left behind.

#include <exception>
#include <fstream>
#include <iterator>
#include <string>

namespace zelmo::testing {

// False once the process has ended, whether reaped or still a zombie. A process that goes
// away while its stat file is read makes the read fail (ESRCH), which the stream reports by
// throwing: it is gone then too.
inline bool process_alive(int pid) {
  try {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto end = text.rfind(") ");
    return end != std::string::npos && text[end + 2] != 'Z';
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace zelmo::testing
