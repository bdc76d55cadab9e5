#pragma once
// Real peers for the update-check tests: throw-away folders, minisign keys and signatures
// made by the minisign tool, certificates made by openssl.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace zelmo::update::check_testing {

namespace fs = std::filesystem;

// A fresh folder under the temporary directory, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir() {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      path_ = fs::temp_directory_path() / ("zelmo-update-test-" + std::to_string(random()));
      if (fs::create_directory(path_)) return;
    }
    ADD_FAILURE() << "no scratch folder";
  }
  ~ScratchDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Runs a shell command quietly; its output goes to a log file shown only on failure.
inline bool run_quietly(const std::string& command, const fs::path& log) {
  const std::string full = command + " </dev/null >'" + log.string() + "' 2>&1";
  if (std::system(full.c_str()) == 0) return true;
  std::ifstream in(log);
  std::stringstream out;
  out << in.rdbuf();
  ADD_FAILURE() << "command failed: " << command << "\n" << out.str();
  return false;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

inline std::string encode_base64(std::string_view bytes) {
  constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const auto n = (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16) |
                   (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8) |
                   static_cast<unsigned char>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += alphabet[(n >> shift) & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t n = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += rest == 2 ? alphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// A minisign key pair made by the tool, without a password.
struct MinisignKey {
  fs::path public_file;
  fs::path secret_file;
  std::string public_key;  // base64 of the public-key file, as the configuration holds it
};

inline MinisignKey make_minisign_key(const ScratchDir& dir, const std::string& name) {
  MinisignKey key{dir / (name + ".pub"), dir / (name + ".key"), {}};
  run_quietly("minisign -G -W -f -p '" + key.public_file.string() + "' -s '" + key.secret_file.string() + "'",
              dir / (name + ".log"));
  key.public_key = encode_base64(read_file(key.public_file));
  return key;
}

// Signs `file` with the tool (prehashed by default, legacy with -l) and returns the
// signature as a manifest carries it: base64 of the whole .sig file.
inline std::string sign_with_minisign(const MinisignKey& key, const fs::path& file, bool legacy,
                                      const std::string& trusted_comment = "zelmo test release") {
  const fs::path sig = file.string() + (legacy ? ".legacy.sig" : ".sig");
  run_quietly(std::string("minisign -S") + (legacy ? " -l" : "") + " -s '" + key.secret_file.string() + "' -m '" +
                  file.string() + "' -x '" + sig.string() + "' -t '" + trusted_comment + "'",
              file.string() + ".sign.log");
  return encode_base64(read_file(sig));
}

}  // namespace zelmo::update::check_testing
