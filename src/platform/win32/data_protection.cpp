#include "platform/data_protection.hpp"

#include "platform/win32/windows_text.hpp"

#include <dpapi.h>
#include <limits>

namespace zelmo::platform {
namespace {

// Every DPAPI blob starts with its version (1) and the GUID of the default provider,
// df9d8cd0-1501-11d1-8c7a-00c04fc297eb, in little-endian order.
constexpr std::string_view DPAPI_HEADER{
    "\x01\x00\x00\x00\xd0\x8c\x9d\xdf\x01\x15\xd1\x11\x8c\x7a\x00\xc0\x4f\xc2\x97\xeb", 20};

// The output of CryptProtectData / CryptUnprotectData, freed with LocalFree; a plain
// result is wiped first.
class DataBlob {
 public:
  DataBlob() = default;
  DataBlob(const DataBlob&) = delete;
  DataBlob& operator=(const DataBlob&) = delete;
  ~DataBlob() {
    if (blob.pbData == nullptr) return;
    if (wipe) ::SecureZeroMemory(blob.pbData, blob.cbData);
    ::LocalFree(blob.pbData);
  }
  std::string text() const { return std::string(reinterpret_cast<const char*>(blob.pbData), blob.cbData); }

  DATA_BLOB blob{0, nullptr};
  bool wipe = false;
};

Result<DATA_BLOB> input(std::string_view bytes) {
  if (bytes.size() > std::numeric_limits<DWORD>::max()) return fail("the data is too large to protect");
  return DATA_BLOB{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

}  // namespace

DataProtection::DataProtection(std::filesystem::path key_folder)
    : key_folder_(std::move(key_folder)), key_file_(key_folder_ / KEY_FILE_NAME) {}

// DPAPI's own header, or content that DPAPI opens for this user (not every implementation
// writes that header): content that is neither is taken as never protected.
bool DataProtection::looks_protected(std::string_view data) {
  if (data.starts_with(DPAPI_HEADER)) return true;
  auto in = input(data);
  if (!in) return false;
  DataBlob out;
  out.wipe = true;
  return ::CryptUnprotectData(&*in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob) != FALSE;
}

Result<std::string> DataProtection::protect(std::string_view plain) const {
  DATA_BLOB in = ZELMO_TRY(input(plain));
  DataBlob out;
  if (!::CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob))
    return fail(win32::last_error("the data can't be protected"));
  return out.text();
}

Result<std::string> DataProtection::unprotect(std::string_view blob) const {
  DATA_BLOB in = ZELMO_TRY(input(blob));
  DataBlob out;
  out.wipe = true;
  if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob))
    return fail(win32::last_error("the protected data is damaged or belongs to another user"));
  return out.text();
}

}  // namespace zelmo::platform
