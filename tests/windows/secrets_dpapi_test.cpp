// The secrets file through DPAPI: made, read back, upgraded from the plain form, and every
// file that can't be used left exactly as it was.
#include "platform/data_protection.hpp"
#include "service/secrets.hpp"
#include "windows_test_support.hpp"

#include <windows.h>
#include <dpapi.h>

namespace zelmo::windows_test {
namespace {

// Unprotects with DPAPI directly, as any other program of the same user could.
std::optional<std::string> dpapi_unprotect(const std::string& blob) {
  // The blob points into the string's own bytes; the const_cast is needed only because the API's
  // parameter is not const.
  DATA_BLOB in{static_cast<DWORD>(blob.size()), reinterpret_cast<BYTE*>(const_cast<char*>(blob.data()))};
  DATA_BLOB out{};
  // No entropy is passed, so blobs protected with any entropy fail here. CRYPTPROTECT_UI_FORBIDDEN
  // keeps any prompt from being shown.
  if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) return {};
  std::string text(reinterpret_cast<const char*>(out.pbData), out.cbData);
  ::LocalFree(out.pbData);
  return text;
}

std::string dpapi_protect(const std::string& plain, const std::string& entropy) {
  DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
  DATA_BLOB extra{static_cast<DWORD>(entropy.size()), reinterpret_cast<BYTE*>(const_cast<char*>(entropy.data()))};
  DATA_BLOB out{};
  // An empty entropy passes null instead of an empty blob, so "" means no entropy, just as in
  // dpapi_unprotect.
  EXPECT_TRUE(::CryptProtectData(&in, nullptr, entropy.empty() ? nullptr : &extra, nullptr, nullptr,
                                 CRYPTPROTECT_UI_FORBIDDEN, &out));
  std::string blob(reinterpret_cast<const char*>(out.pbData), out.cbData);
  ::LocalFree(out.pbData);
  return blob;
}

class DpapiSecrets : public ::testing::Test {
 protected:
  fs::path file() const { return scratch_.path() / "secrets.json"; }
  Result<service::Secretos> load() { return service::load_or_create_secrets(file(), protection_); }

  ScratchFolder scratch_;
  // The key folder is checked later to never be created: the DPAPI path must not need it.
  platform::DataProtection protection_{scratch_.path() / "unused-key-folder"};
};

TEST_F(DpapiSecrets, FirstStartWritesExactlyTheDpapiBlobOfTheRecordAndTheSecondReadsIt) {
  const auto made = load();
  ASSERT_TRUE(made.has_value()) << made.error().message;
  const std::string stored = read_bytes(file());
  const auto opened = dpapi_unprotect(stored);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(*opened, service::serialize_secrets(*made));
  EXPECT_EQ(opened->size(), 236u);
  // The db secret must not appear in the clear anywhere in the stored file.
  EXPECT_EQ(stored.find(made->db), std::string::npos);
  EXPECT_FALSE(fs::exists(scratch_.path() / "unused-key-folder"));

  const auto again = load();
  ASSERT_TRUE(again.has_value()) << again.error().message;
  EXPECT_TRUE(*again == *made);
  // A second load must leave the file byte for byte as it was.
  EXPECT_EQ(read_bytes(file()), stored);  // a valid protected file is not written again
}

TEST_F(DpapiSecrets, PlainFormIsStoredAgainThroughDpapiWithoutTheExtraMember) {
  // A plain JSON record with an extra member: it loads, and it is then stored again through DPAPI,
  // serialized without the note.
  write_bytes(file(), R"({"jwt": "j1", "scanner": "s1", "db": "", "note": "kept by hand"})");
  const auto secrets = load();
  ASSERT_TRUE(secrets.has_value()) << secrets.error().message;
  EXPECT_TRUE(*secrets == (service::Secretos{"j1", "s1", ""}));
  const auto opened = dpapi_unprotect(read_bytes(file()));
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(*opened, service::serialize_secrets({"j1", "s1", ""}));
  // The rewrite must leave only secrets.json in the folder, with no temporary file remaining.
  for (const auto& entry : fs::directory_iterator(scratch_.path()))  // no temporary file left
    EXPECT_EQ(entry.path().filename(), "secrets.json");
}

TEST_F(DpapiSecrets, EveryBadFileIsLeftByteForByteAndNoSecretsAreMade) {
  const std::string record = service::serialize_secrets({"j", "s", "d"});
  std::string damaged = dpapi_protect(record, "");
  // XOR with 0x55 always changes the byte at index size / 2, so the blob no longer passes DPAPI's
  // check.
  damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x55);
  // Every case is content that the load must refuse: bad JSON shapes, bad encodings, or DPAPI
  // blobs that do not open to a valid record.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"null", "null"},
      {"byte-order mark", "\xEF\xBB\xBF{\"jwt\":\"j\",\"scanner\":\"s\",\"db\":\"d\"}"},
      {"lacks db", R"({"jwt":"j","scanner":"s"})"},
      {"repeats jwt", R"({"jwt":"j","jwt":"k","scanner":"s","db":"d"})"},
      {"number value", R"({"jwt":"j","scanner":5,"db":"d"})"},
      {"not UTF-8", "{\"jwt\":\"\xFF\",\"scanner\":\"s\",\"db\":\"d\"}"},
      {"empty", ""},
      {"damaged DPAPI blob", damaged},
      {"DPAPI blob made with other entropy", dpapi_protect(record, "other")},
      {"DPAPI blob of something else", dpapi_protect("not the record", "")},
  };
  // For each case the load must fail, say the file was left untouched, keep the file's bytes
  // unchanged, and leave that file alone in the folder.
  for (const auto& c : cases) {
    write_bytes(file(), c.bytes);
    const auto loaded = load();
    EXPECT_FALSE(loaded.has_value()) << c.name;
    if (!loaded) {
      EXPECT_NE(loaded.error().message.find("left untouched"), std::string::npos) << c.name;
    }
    EXPECT_EQ(read_bytes(file()), c.bytes) << c.name;
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(scratch_.path())) ++entries;
    EXPECT_EQ(entries, 1u) << c.name;
  }
}

TEST_F(DpapiSecrets, DeletedFileGetsNewSecrets) {
  const auto first = load();
  ASSERT_TRUE(first.has_value());
  fs::remove(file());
  const auto second = load();
  ASSERT_TRUE(second.has_value());
  // A different db value shows that new secrets were generated, rather than the earlier ones being
  // reused.
  EXPECT_NE(first->db, second->db);
}

}  // namespace
}  // namespace zelmo::windows_test
