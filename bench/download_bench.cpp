// One download and signature check of an update package through the updater's own code
// (download_package: libcurl, written to an unnamed file, digest fed chunk by chunk), and on
// request the extraction of the verified archive as a program folder, for
// bench/download_bench.py. Prints the wall time, the bytes, the resident memory before the
// download and the peak resident memory.
//
// Usage: download_bench URL SIGNATURE_FILE PUBLIC_KEY_FILE CA_FILE TEMPORARY_FOLDER [UNPACK_FOLDER]
//   the two text files hold the base64 texts as the manifest and the configuration do.

#include "update/download.hpp"
#include "update/zip_package.hpp"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string read_text(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  std::string text = std::move(content).str();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// A "VmRSS:" or "VmHWM:" figure of /proc/self/status, in KiB.
long status_kib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field)) return std::stol(line.substr(field.size()));
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6 && argc != 7) {
    std::fprintf(stderr, "usage: %s URL SIGNATURE_FILE PUBLIC_KEY_FILE CA_FILE TEMPORARY_FOLDER [UNPACK_FOLDER]\n",
                 argv[0]);
    return 2;
  }
  zelmo::update::UpdateOffer offer;
  offer.download_url = argv[1];
  offer.signature = read_text(argv[2]);
  offer.public_key = read_text(argv[3]);
  offer.extra_ca_file = argv[4];

  const long rss_before_kib = status_kib("VmRSS:");
  const auto start = std::chrono::steady_clock::now();
  const auto package = zelmo::update::download_package(offer, {}, {}, argv[5]);
  if (!package) {
    std::fprintf(stderr, "download failed: %s\n", package.error().message.c_str());
    return 1;
  }
  if (argc == 7) {
    const auto unpacked =
        zelmo::update::extract_zip_package(*package, argv[6], zelmo::update::ExtractRules::ProgramFolder);
    if (!unpacked) {
      std::fprintf(stderr, "unpacking failed: %s\n", unpacked.error().message.c_str());
      return 1;
    }
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  std::printf("seconds=%.4f bytes=%llu rss_before_kib=%ld peak_rss_kib=%ld\n", elapsed.count(),
              static_cast<unsigned long long>(package->size()), rss_before_kib, status_kib("VmHWM:"));
  return 0;
}
