#pragma once
// Whole-file reads and writes for the secrets tests' fixtures.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace zelmo::service::test {

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace zelmo::service::test
