#pragma once
// Helpers of the Windows platform tests: a scratch folder, whole-file bytes, the programs
// built next to the tests, and bounded waits.

#include "eventually.hpp"
#include "platform/random.hpp"
#include "platform/user_folders.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace zelmo::windows_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A new folder under the user's temporary folder, removed at the end of the test.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::array<unsigned char, 8> random{};
    (void)platform::fill_random(random);
    std::string name = "zelmo-test-";
    for (const unsigned char byte : random) name += "0123456789abcdef"[byte & 0x0F];
    path_ = fs::temp_directory_path() / name;
    fs::create_directories(path_);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The folder of this test program, where the build puts the test children.
inline fs::path test_folder() { return platform::executable_path()->parent_path(); }
// The top of the build tree, where the shell and the stand-in service are.
inline fs::path build_folder() { return test_folder().parent_path().parent_path(); }

// Waits (bounded, generously) for a condition that the code under test makes true.
template <typename Predicate>
bool eventually(Predicate predicate, std::chrono::seconds bound = 60s) {
  return zelmo::testing::eventually(predicate, bound);
}

}  // namespace zelmo::windows_test
