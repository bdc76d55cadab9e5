// ZIP extraction of update packages. Any archive either fails with a message or is
// extracted, and in both cases nothing exists outside the extraction folder afterwards,
// nothing inside it is a link, and every path inside it stays inside it.

#include "driver/fuzz_target.hpp"
#include "update/zip_package.hpp"

#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Archives that declare more than this are skipped: a small archive may expand a
// thousandfold or name thousands of files, and a signed package is trusted to be of sane
// size anyway. What matters here is where entries land, not how many there are.
constexpr zip_uint64_t MAX_DECLARED_BYTES = 4 * 1024 * 1024;
constexpr zip_int64_t MAX_ENTRIES = 256;
// Declared sizes may lie; a deflate stream of this size can't expand past some 64 MiB.
constexpr std::size_t MAX_ARCHIVE_BYTES = 64 * 1024;

bool of_sane_size(const std::uint8_t* data, std::size_t size) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(data, size, 0, &error);
  zip_error_fini(&error);
  if (source == nullptr) return true;
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, nullptr);
  if (archive == nullptr) {
    zip_source_free(source);
    return true;  // the extraction refuses it as well
  }
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  bool sane = count <= MAX_ENTRIES;
  zip_uint64_t total = 0;
  for (zip_int64_t i = 0; sane && i < count; ++i) {
    zip_stat_t stat;
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE)) {
      total += stat.size;
      sane = stat.size <= MAX_DECLARED_BYTES && total <= MAX_DECLARED_BYTES;
    }
  }
  zip_discard(archive);
  return sane;
}

// One scratch folder per process, removed when the process ends normally.
struct Scratch {
  fs::path root;
  Scratch() {
    const char* chosen = std::getenv("ZELMO_FUZZ_SCRATCH");
    const fs::path base = chosen != nullptr ? fs::path(chosen) : fs::temp_directory_path();
    root = base / ("zelmo-fuzz-zip-" + std::to_string(::getpid()));
    fs::create_directories(root);
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

bool inside(const fs::path& path, const fs::path& folder) {
  const auto relative = path.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > MAX_ARCHIVE_BYTES || !of_sane_size(data, size)) return 0;
  static const Scratch scratch;
  // The extraction folder sits one level down, so anything written beside it shows.
  const fs::path outer = scratch.root / "outer";
  const fs::path folder = outer / "update";
  fs::create_directories(folder);

  const auto extracted = zelmo::update::extract_zip_package(std::span(data, size), folder);
  if (!extracted) FUZZ_REQUIRE(!extracted.error().message.empty());

  for (const auto& entry : fs::directory_iterator(outer)) FUZZ_REQUIRE(entry.path() == folder);
  for (const auto& entry : fs::directory_iterator(scratch.root)) FUZZ_REQUIRE(entry.path() == outer);
  const fs::path real_folder = fs::canonical(folder);
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    FUZZ_REQUIRE(!entry.is_symlink());
    FUZZ_REQUIRE(entry.is_regular_file() || entry.is_directory());
    FUZZ_REQUIRE(inside(fs::canonical(entry.path()), real_folder));
  }
  fs::remove_all(outer);
  return 0;
}
