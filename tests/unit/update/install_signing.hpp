/*
 * Makes a throw-away minisign key pair in a caller-given folder by running the minisign tool
 * through the shell, and signs content with that key. Keys and signatures are read back as whole
 * files and handed out in libsodium's original base64 variant. The constructor generates the keys
 * and records whether that run succeeded in ok(). sign() then reuses fixed file names in the same
 * folder, so one signer's signatures overwrite each other. The folder must exist and be writable
 * before construction.
 */
#pragma once
// Throw-away minisign keys and signatures made by the minisign tool, in the base64 form the
// configuration and the manifest carry.

#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace zelmo::update::testing {

inline std::string read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

inline std::string to_base64(const std::string& bytes) {
  // sodium_base64_encoded_len counts the terminating NUL, so the string is sized with room for it
  // and trimmed afterwards.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

class MinisignSigner {
 public:
  explicit MinisignSigner(std::filesystem::path folder) : folder_(std::move(folder)) {
    ok_ = run("minisign -G -W -f -p '" + (folder_ / "key.pub").string() + "' -s '" + (folder_ / "key.sec").string() +
              "'");
  }
  bool ok() const { return ok_; }
  std::string public_key() const { return to_base64(read_whole(folder_ / "key.pub")); }

  // Signs `content` (prehashed unless `legacy`); returns the signature text.
  std::string sign(const std::string& content, bool legacy = false) const {
    const auto file = folder_ / "to-sign.bin";
    std::ofstream(file, std::ios::binary) << content;
    const auto signature = folder_ / "to-sign.bin.minisig";
    // Removing the old signature first means a failed signing run cannot hand back the previous
    // call's signature.
    std::filesystem::remove(signature);
    run(std::string("minisign -S") + (legacy ? " -l" : "") + " -s '" + (folder_ / "key.sec").string() + "' -m '" +
        file.string() + "' -x '" + signature.string() + "'");
    return to_base64(read_whole(signature));
  }

 private:
  // Stdin from /dev/null keeps minisign from waiting on a prompt, and all output is discarded;
  // true only for exit status zero.
  static bool run(const std::string& command) { return std::system((command + " </dev/null >/dev/null 2>&1").c_str()) == 0; }

  std::filesystem::path folder_;
  bool ok_ = false;
};

}  // namespace zelmo::update::testing
