// One download and signature check of an update package through the updater's own code
// (download_package: libcurl, Content-Length reservation, digest fed chunk by chunk), for
// bench/download_bench.py. Prints the wall time, the bytes and the peak resident memory.
//
// Usage: download_bench URL SIGNATURE_FILE PUBLIC_KEY_FILE CA_FILE
//   the two text files hold the base64 texts as the manifest and the configuration do.

#include "update/download.hpp"

#include <sys/resource.h>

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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s URL SIGNATURE_FILE PUBLIC_KEY_FILE CA_FILE\n", argv[0]);
    return 2;
  }
  zelmo::update::UpdateOffer offer;
  offer.download_url = argv[1];
  offer.signature = read_text(argv[2]);
  offer.public_key = read_text(argv[3]);
  offer.extra_ca_file = argv[4];

  const auto start = std::chrono::steady_clock::now();
  const auto package = zelmo::update::download_package(offer, {}, {});
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (!package) {
    std::fprintf(stderr, "download failed: %s\n", package.error().message.c_str());
    return 1;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("seconds=%.4f bytes=%zu peak_rss_kib=%ld\n", elapsed.count(), package->size(), usage.ru_maxrss);
  return 0;
}
