// verify_update_signature on a 256 MiB package against `minisign -V` on the same file and
// signature, measured in the same run, for prehashed ("ED") and legacy ("Ed") signatures.
// Prints the best of several rounds for each and the ratio ours / minisign (target <= 1.1).
//
// Our figure is the check as the updater runs it: over the downloaded bytes, already in
// memory. minisign's includes starting the process and reading the file (page cache).

#include "update/signature.hpp"

#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The package size, 256 << 20 = 268,435,456 bytes, filled with random bytes below.
constexpr std::size_t PACKAGE_BYTES = std::size_t{256} << 20;
// Each side of each signature kind is timed this many times, and only the fastest round counts.
constexpr int ROUNDS = 3;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return std::move(out).str();
}

// Loads the whole package into memory once, sized by seeking to the end, so the timed check reads
// no file, as the updater's does not.
std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(0, std::ios::end);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// Encodes the whole text of a minisign key or signature file, every line of it and with padding,
// as verify_update_signature is handed it.
std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// Standard input comes from /dev/null and all output is discarded. Any nonzero status stops the
// bench with exit code 1, so no timing runs on a missing key or signature.
void run(const std::string& command) {
  if (std::system((command + " </dev/null >/dev/null 2>&1").c_str()) != 0) {
    std::cerr << "failed: " << command << "\n";
    std::exit(1);
  }
}

bool verify_update_signature_ok(const std::vector<std::uint8_t>& bytes, const std::string& signature,
                                const std::string& public_key) {
  return zelmo::update::verify_update_signature(bytes, signature, public_key).has_value();
}

// The best starts at 1e300, so the first round always sets it. Taking the minimum keeps a round
// slowed by other work from counting.
double best_seconds(const std::function<void()>& body) {
  double best = 1e300;
  for (int round = 0; round < ROUNDS; ++round) {
    const auto start = std::chrono::steady_clock::now();
    body();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    best = std::min(best, elapsed.count());
  }
  return best;
}

}  // namespace

int main() {
  if (sodium_init() < 0) return 1;
  // A random suffix keeps runs started at the same time from sharing files.
  const fs::path dir = fs::temp_directory_path() / ("zelmo-verify-bench-" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  const fs::path package = dir / "package.bin";
  const fs::path public_file = dir / "bench.pub";
  const fs::path secret_file = dir / "bench.key";

  {
    // The block frees the 256 MiB buffer and closes the stream, flushing it, before minisign reads
    // the file.
    std::vector<std::uint8_t> bytes(PACKAGE_BYTES);
    randombytes_buf(bytes.data(), bytes.size());
    std::ofstream out(package, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // -W writes a key with no password, so the signing below needs no input; -f lets it overwrite an
  // existing key file.
  run("minisign -G -W -f -p '" + public_file.string() + "' -s '" + secret_file.string() + "'");
  const std::string public_key = base64(read_file(public_file));

  std::printf("package: %zu MiB, best of %d rounds\n", PACKAGE_BYTES >> 20, ROUNDS);
  std::printf("%-12s %10s %16s %8s\n", "signature", "ours (s)", "minisign -V (s)", "ratio");
  int status = 0;
  for (const bool legacy : {false, true}) {
    const fs::path sig = dir / (legacy ? "package.legacy.sig" : "package.sig");
    run(std::string("minisign -S") + (legacy ? " -l" : "") + " -s '" + secret_file.string() + "' -m '" +
        package.string() + "' -x '" + sig.string() + "' -t bench");
    const std::string signature = base64(read_file(sig));
    // Read after each signing; the check is timed over these in-memory bytes.
    const std::vector<std::uint8_t> bytes = read_bytes(package);

    bool verified = true;
    // verified stays false from the first round whose check refuses.
    const double ours = best_seconds([&] { verified = verified && verify_update_signature_ok(bytes, signature, public_key); });
    const double peer = best_seconds([&] {
      run("minisign -V -q -p '" + public_file.string() + "' -m '" + package.string() + "' -x '" + sig.string() + "'");
    });
    if (!verified) {
      std::fprintf(stderr, "verify_update_signature refused a good signature\n");
      status = 1;
    }
    std::printf("%-12s %10.3f %16.3f %8.2f\n", legacy ? "legacy Ed" : "prehashed ED", ours, peer, ours / peer);
  }
  std::printf("ratio = ours / minisign; target <= 1.1\n");
  std::error_code ignored;
  // The error_code form keeps a failed cleanup from throwing, so the status is still returned.
  fs::remove_all(dir, ignored);
  return status;
}
