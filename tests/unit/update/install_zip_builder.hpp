/*
 * Collects entries as name, content and Unix mode, then build() writes each one as a local file
 * header followed by its raw name and content. A matching central directory record is gathered in
 * a second buffer, and that directory is appended after all entries, followed by the
 * end-of-central-directory record. Every entry uses method 0 (stored), so both size fields equal
 * the content length. Names are copied byte for byte without any checks, which lets tests feed
 * traversal and absolute names to an extractor. Sizes, counts and offsets are narrowed to 16 or 32
 * bits unchecked.
 */
#pragma once
// Builds small stored (uncompressed) ZIP archives in memory with any entry names at all,
// including the hostile ones no archiver would write.

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zelmo::update::testing {

class ZipBuilder {
 public:
  ZipBuilder& add(std::string name, std::string content) {
    // A trailing slash marks a directory: octal 040755 is a directory with rwxr-xr-x, and 0100644
    // is a regular file with rw-r--r--.
    const std::uint32_t mode = name.ends_with('/') ? 040755u : 0100644u;
    return add(std::move(name), std::move(content), mode);
  }
  // With the Unix mode (file type and permissions) the archive records for the entry.
  ZipBuilder& add(std::string name, std::string content, std::uint32_t unix_mode) {
    entries_.push_back(Entry{std::move(name), std::move(content), unix_mode});
    return *this;
  }
  ZipBuilder& add_directory(std::string name) { return add(std::move(name), ""); }

  std::vector<std::uint8_t> build() const {
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> central;
    for (const auto& [name, content, mode] : entries_) {
      const auto offset = static_cast<std::uint32_t>(out.size());
      const std::uint32_t crc = crc32(content);
      const auto size = static_cast<std::uint32_t>(content.size());
      put32(out, 0x04034b50);
      // Version needed 20, flags 0, method 0 (stored), DOS time 0, and DOS date 0x21, which packs
      // day 1 and month 1 with year offset 0, i.e. 1 January 1980.
      put16(out, 20), put16(out, 0), put16(out, 0), put16(out, 0), put16(out, 0x21);
      put32(out, crc), put32(out, size), put32(out, size);
      // Extra field length is 0, so content starts at 30 + name length bytes after the header's
      // offset.
      put16(out, static_cast<std::uint16_t>(name.size())), put16(out, 0);
      out.insert(out.end(), name.begin(), name.end());
      out.insert(out.end(), content.begin(), content.end());

      put32(central, 0x02014b50);
      // Version made by 0x0314 has high byte 3 (Unix), which tells readers to take the upper 16
      // bits of the external attributes as a Unix mode.
      put16(central, 0x0314), put16(central, 20), put16(central, 0), put16(central, 0);
      put16(central, 0), put16(central, 0x21);
      put32(central, crc), put32(central, size), put32(central, size);
      put16(central, static_cast<std::uint16_t>(name.size())), put16(central, 0), put16(central, 0);
      put16(central, 0), put16(central, 0);
      // For example, 0100644 << 16 puts the file mode in the upper half of the external
      // attributes, leaving the DOS attribute bits at 0.
      put32(central, mode << 16);
      // Offset of this entry's local header, taken before it was written, so readers can seek back
      // to it.
      put32(central, offset);
      central.insert(central.end(), name.begin(), name.end());
    }
    const auto central_offset = static_cast<std::uint32_t>(out.size());
    out.insert(out.end(), central.begin(), central.end());
    put32(out, 0x06054b50);
    // Disk numbers 0, then entry counts on this disk and in total, central directory size and
    // offset, and a zero-length comment.
    put16(out, 0), put16(out, 0);
    put16(out, static_cast<std::uint16_t>(entries_.size())), put16(out, static_cast<std::uint16_t>(entries_.size()));
    put32(out, static_cast<std::uint32_t>(central.size())), put32(out, central_offset);
    put16(out, 0);
    return out;
  }

 private:
  static void put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
  }
  static void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    put16(out, static_cast<std::uint16_t>(value & 0xFFFF));
    put16(out, static_cast<std::uint16_t>(value >> 16));
  }
  static std::uint32_t crc32(const std::string& data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : data) {
      crc ^= static_cast<std::uint8_t>(c);
      // Bitwise reflected CRC-32: 0u - (crc & 1) is all ones when the low bit is set, so the
      // polynomial is XORed in only then.
      for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
  }

  struct Entry {
    std::string name;
    std::string content;
    std::uint32_t mode;
  };
  std::vector<Entry> entries_;
};

}  // namespace zelmo::update::testing
