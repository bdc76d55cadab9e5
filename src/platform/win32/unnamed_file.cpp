/*
 * Provides a scratch file on Windows that never stays on disk: a hidden temporary file with a
 * random name in the given folder, which the system deletes when its last handle closes. Writes go
 * at the tracked size_ and reads at any offset, each call carrying its own position, in pieces of
 * at most 1 GiB. The content can be viewed read-only through a ReadOnlyMapping, which owns the
 * view and unmaps it when destroyed or moved over. Because a delete-on-close file can't be given a
 * lasting name, name_as copies the bytes into a new file instead.
 */
#include "platform/unnamed_file.hpp"

#include "platform/confined_directory.hpp"
#include "platform/random.hpp"
#include "platform/win32/windows_text.hpp"

#include <array>
#include <utility>
#include <vector>

namespace zelmo::platform {
namespace {

// Windows files can't exist without a name; this one has a random name and is deleted by
// the system when its last handle closes, however the process ends.
Result<UniqueFd> create_deleted_on_close(const std::filesystem::path& folder) {
  // Up to 100 random names are tried. Only a name clash leads to another attempt; any other error
  // ends the search at once.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::array<unsigned char, 8> random{};
    ZELMO_TRY(fill_random(random));
    std::wstring name = L".zelmo-download-";
    for (const unsigned char byte : random) {
      // Each of the 8 random bytes becomes two lowercase hex digits, high nibble first, so the
      // name ends in 16 digits; a byte 0xA7 adds "a7".
      name += L"0123456789abcdef"[byte >> 4];
      name += L"0123456789abcdef"[byte & 0x0F];
    }
    const auto path = folder / name;
    // CREATE_NEW makes a clash fail with ERROR_FILE_EXISTS rather than open an existing file. The
    // sharing mode lets other handles read and delete but never write.
    UniqueFd file(reinterpret_cast<NativeHandle>(::CreateFileW(
        path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
        FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr)));
    if (file) return file;
    const DWORD error = ::GetLastError();
    // The error is read straight after CreateFileW, before any other call can replace it.
    if (error != ERROR_FILE_EXISTS) return fail(win32::path_text(path) + ": " + win32::error_message(error));
  }
  return fail("too many temporary files exist");
}

HANDLE as_handle(const UniqueFd& file) { return reinterpret_cast<HANDLE>(file.get()); }

// Builds the OVERLAPPED that gives one ReadFile or WriteFile call its own 64-bit file position,
// split into low and high halves: 0x100000010 gives OffsetHigh 1 and Offset 0x10.
OVERLAPPED at(std::uint64_t offset) {
  OVERLAPPED position{};
  position.Offset = static_cast<DWORD>(offset);
  position.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return position;
}

// Most bytes handed to one ReadFile or WriteFile (1 GiB), which keeps the DWORD count in range;
// the loops below split larger spans into pieces.
constexpr std::size_t MAX_TRANSFER = 1u << 30;

}  // namespace

// The source is left with no view, so its destructor unmaps nothing.
ReadOnlyMapping::ReadOnlyMapping(ReadOnlyMapping&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

// The view held so far is unmapped before the other's is taken. The self-check keeps a self-move
// from unmapping the view it would then keep.
ReadOnlyMapping& ReadOnlyMapping::operator=(ReadOnlyMapping&& other) noexcept {
  if (this != &other) {
    if (data_ != nullptr) ::UnmapViewOfFile(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

ReadOnlyMapping::~ReadOnlyMapping() {
  if (data_ != nullptr) ::UnmapViewOfFile(data_);
}

// An empty file gets an empty mapping, because Windows can't map a file of zero bytes. The mapping
// object and the view both cover exactly size_ bytes.
Result<ReadOnlyMapping> UnnamedFile::map() const {
  if (size_ == 0) return ReadOnlyMapping();
  // The view keeps what it needs of the mapping object, which can go at once.
  UniqueFd mapping(reinterpret_cast<NativeHandle>(::CreateFileMappingW(as_handle(fd_), nullptr, PAGE_READONLY,
                                                                       static_cast<DWORD>(size_ >> 32),
                                                                       static_cast<DWORD>(size_), nullptr)));
  if (!mapping) return fail(win32::error_message(::GetLastError()));
  const void* data = ::MapViewOfFile(reinterpret_cast<HANDLE>(mapping.get()), FILE_MAP_READ, 0, 0,
                                     static_cast<SIZE_T>(size_));
  if (data == nullptr) return fail(win32::error_message(::GetLastError()));
  return ReadOnlyMapping(static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(size_));
}

Result<UnnamedFile> UnnamedFile::create(const std::filesystem::path& folder) {
  return UnnamedFile(ZELMO_TRY(create_deleted_on_close(folder)), false);
}

// Every piece is written at size_, so bytes always land at the tracked end. WriteFile may take
// fewer bytes than offered; rest and size_ move by the count written, and the loop goes on with
// the remainder. A 3 GiB span takes three writes of 1 GiB.
Result<void> UnnamedFile::append(std::span<const std::uint8_t> bytes) {
  std::span<const std::uint8_t> rest = bytes;
  while (!rest.empty()) {
    OVERLAPPED position = at(size_);
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(std::min(rest.size(), MAX_TRANSFER));
    if (!::WriteFile(as_handle(fd_), rest.data(), chunk, &written, &position))
      return fail(win32::error_message(::GetLastError()));
    rest = rest.subspan(written);
    size_ += written;
  }
  return {};
}

// Sets the end of the file to `size`, which may shorten or lengthen it. size_ changes only on
// success, so the next append starts at the new end.
Result<void> UnnamedFile::truncate(std::uint64_t size) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  if (!::SetFileInformationByHandle(as_handle(fd_), FileEndOfFileInfo, &end, sizeof end))
    return fail(win32::error_message(::GetLastError()));
  size_ = size;
  return {};
}

// Returns the number of bytes read. It is fewer than the buffer holds only when the end of the
// file comes first, and 0 for an offset at or past the end.
Result<std::size_t> UnnamedFile::read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const {
  std::size_t done = 0;
  while (done < buffer.size()) {
    OVERLAPPED position = at(offset + done);
    DWORD count = 0;
    const auto chunk = static_cast<DWORD>(std::min(buffer.size() - done, MAX_TRANSFER));
    if (!::ReadFile(as_handle(fd_), buffer.data() + done, chunk, &count, &position)) {
      const DWORD error = ::GetLastError();
      // With an explicit position, a read that starts at or past the end reports ERROR_HANDLE_EOF
      // rather than success. It is treated as the end, not as a failure.
      if (error == ERROR_HANDLE_EOF) break;
      return fail(win32::error_message(error));
    }
    // A read of zero bytes also marks the end; without this check the loop would never advance.
    if (count == 0) break;
    done += count;
  }
  return done;
}

// CREATE_NEW refuses to overwrite anything already at `path`, and sharing mode 0 keeps other
// openers out while the copy is written.
Result<void> UnnamedFile::name_as(const std::filesystem::path& path, unsigned) const {
  // A file to be deleted on close can't be given a second name: a copy, removed again if
  // incomplete. Permission modes have no meaning here; the folder's access rules apply.
  UniqueFd copy(reinterpret_cast<NativeHandle>(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                                             FILE_ATTRIBUTE_NORMAL, nullptr)));
  if (!copy) return fail(win32::path_text(path) + ": " + win32::error_message(::GetLastError()));
  std::vector<std::uint8_t> buffer(1 << 16);
  Result<void> copied;
  // Copies 64 KiB at a time until size_ bytes are done or the first failure, which `copied` holds
  // and which ends the loop.
  for (std::uint64_t offset = 0; copied && offset < size_;) {
    const auto read = read_at(offset, buffer);
    if (!read) {
      copied = std::unexpected(read.error());
    } else if (*read == 0) {
      copied = fail(win32::path_text(path) + ": the file ended early");
    } else {
      copied = write_all(copy.get(), std::as_bytes(std::span(buffer).first(*read)));
      offset += *read;
    }
  }
  // The close is checked only when the copy succeeded so far, and its outcome decides whether the
  // copy counts.
  if (copied) copied = close_checked(std::move(copy));
  // The copy was opened without sharing, so its handle must be closed here before DeleteFileW can
  // remove the file.
  copy.reset();
  // An incomplete copy is removed. The result of the deletion is ignored: the copy's own error is
  // what the caller gets.
  if (!copied) ::DeleteFileW(path.c_str());
  return copied;
}

}  // namespace zelmo::platform
