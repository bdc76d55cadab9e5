// The secrets record and file. Secret values are compared, never printed: a failing
// expectation here must not put a secret in the test log (hence EXPECT_TRUE(a == b)).
#include "platform/data_protection.hpp"
#include "service/secrets.hpp"
#include "file_bytes.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <future>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace zelmo::service {
namespace {

namespace fs = std::filesystem;

using test::read_bytes;
using test::write_bytes;

// True only for exactly 64 characters, each a digit or a lowercase a to f. Uppercase letters or
// any other length fail.
bool is_lower_hex_64(const std::string& text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// A private data folder and key folder per test.
class SecretsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zelmo-secrets-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    // Only the data folder is created here. The key folder is left for DataProtection to make, and
    // one test checks the permissions it gets.
    fs::create_directories(data_dir());
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path data_dir() const { return root_ / "data"; }
  fs::path file() const { return data_dir() / "secrets.json"; }
  fs::path key_dir() const { return root_ / "config" / "com.zelmo.pos"; }
  // Returns a new DataProtection on each call, all on the same folder, so they share only the key
  // file on disk.
  platform::DataProtection protection() const { return platform::DataProtection(key_dir()); }
  // Every file test goes through this one entry point, as a service start would.
  Result<Secretos> load() const { return load_or_create_secrets(file(), protection()); }

  fs::path root_;
};

TEST(SecretsRecord, GeneratedSecretsAre64LowercaseHexDigitsAndDiffer) {
  const auto a = generate_secret();
  const auto b = generate_secret();
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(is_lower_hex_64(*a));
  EXPECT_TRUE(is_lower_hex_64(*b));
  // Two calls give different values.
  EXPECT_FALSE(*a == *b);
}

TEST(SecretsRecord, IsWrittenByteForByte) {
  // Fixed 64-character values make the expected text easy to spell out.
  const Secretos secrets{std::string(64, 'a'), std::string(64, 'b'), std::string(64, 'c')};
  // The expected form uses a two-space indent, a space after each colon, members in jwt, scanner,
  // db order, and no trailing newline.
  const std::string expected = "{\n  \"jwt\": \"" + std::string(64, 'a') + "\",\n  \"scanner\": \"" +
                               std::string(64, 'b') + "\",\n  \"db\": \"" + std::string(64, 'c') + "\"\n}";
  EXPECT_EQ(serialize_secrets(secrets), expected);
  // 236 bytes: the three 64-byte values make 192, and the braces, names, quotes, colons, commas
  // and newlines make the other 44.
  EXPECT_EQ(serialize_secrets(secrets).size(), 236u);
  EXPECT_EQ(serialize_secrets({"a\"b\\c\n", "", "\x01"}),
            "{\n  \"jwt\": \"a\\\"b\\\\c\\n\",\n  \"scanner\": \"\",\n  \"db\": \"\\u0001\"\n}");
}

TEST(SecretsRecord, ParsesStrictly) {
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
    std::string problem;  // part of the error when refused
  };
  // Member order, surrounding white space and unknown members are accepted. A wrong top-level
  // value, a missing, repeated or non-string member, a byte-order mark, trailing text or a comment
  // is refused.
  const std::vector<Case> cases = {
      {"pretty", serialize_secrets({"j", "s", "d"}), true, ""},
      {"compact", R"({"db":"d","scanner":"s","jwt":"j"})", true, ""},
      {"white space around", " \t\r\n{\"jwt\":\"j\",\"scanner\":\"s\",\"db\":\"d\"}\n\n", true, ""},
      {"extra members ignored", R"({"jwt":"j","scanner":"s","db":"d","x":[1,{"jwt":2}],"y":null})", true, ""},
      {"empty string", R"({"jwt":"","scanner":"s","db":"d"})", true, ""},
      {"null", "null", false, "not a JSON object"},
      {"array", "[]", false, "not a JSON object"},
      {"empty file", "", false, "not valid JSON"},
      {"byte-order mark", "\xEF\xBB\xBF{\"jwt\":\"j\",\"scanner\":\"s\",\"db\":\"d\"}", false, "byte-order mark"},
      {"missing db", R"({"jwt":"j","scanner":"s"})", false, "\"db\" is missing"},
      {"repeated jwt", R"({"jwt":"j","jwt":"j","scanner":"s","db":"d"})", false, "\"jwt\" appears more than once"},
      {"number value", R"({"jwt":"j","scanner":5,"db":"d"})", false, "\"scanner\" is a number"},
      {"null value", R"({"jwt":null,"scanner":"s","db":"d"})", false, "\"jwt\" is null"},
      {"object value", R"({"jwt":"j","scanner":"s","db":{}})", false, "\"db\" is an object"},
      {"trailing text", R"({"jwt":"j","scanner":"s","db":"d"} x)", false, "not valid JSON"},
      {"two objects", R"({"jwt":"j","scanner":"s","db":"d"}{})", false, "not valid JSON"},
      {"truncated", R"({"jwt":"j","scanner":"s","db":"d")", false, "not valid JSON"},
      {"comment", "/**/{\"jwt\":\"j\",\"scanner\":\"s\",\"db\":\"d\"}", false, "not valid JSON"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_secrets(c.text);
    EXPECT_EQ(parsed.has_value(), c.accepted) << c.name;
    // The empty-string case holds a different jwt, so it is checked on its own after the loop.
    if (parsed && c.accepted && std::string(c.name) != "empty string") {
      EXPECT_TRUE(*parsed == (Secretos{"j", "s", "d"})) << c.name;
    }
    if (!parsed) {
      // Only the listed fragment must appear in the message, not its full wording.
      EXPECT_NE(parsed.error().message.find(c.problem), std::string::npos) << c.name << ": " << parsed.error().message;
    }
  }
  EXPECT_TRUE(*parse_secrets(R"({"jwt":"","scanner":"s","db":"d"})") == (Secretos{"", "s", "d"}));
}

TEST(SecretsRecord, ParseErrorsNeverQuoteTheContent) {
  // A distinctive value; if it showed up in any message, the parser would have quoted the content.
  const std::string canary = "c4n4ry0000000000";
  // Three refused texts: a truncated object, an object followed by stray text, and one that
  // repeats jwt.
  for (const std::string& text : {"{\"jwt\":\"" + canary + "\"", "{\"jwt\":\"" + canary + "\" " + canary,
                                  "{\"jwt\":\"" + canary + "\",\"jwt\":\"" + canary + "\"}"}) {
    const auto parsed = parse_secrets(text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().message.find("c4n4ry"), std::string::npos);
  }
}

TEST_F(SecretsFile, FirstStartCreatesAProtectedFileAndTheKeyPrivately) {
  const auto secrets = load();
  ASSERT_TRUE(secrets.has_value()) << secrets.error().message;
  // A first start generates all three secrets, each in the same hex form that generate_secret
  // gives.
  EXPECT_TRUE(is_lower_hex_64(secrets->jwt) && is_lower_hex_64(secrets->scanner) && is_lower_hex_64(secrets->db));
  EXPECT_FALSE(secrets->jwt == secrets->scanner || secrets->scanner == secrets->db);

  const std::string stored = read_bytes(file());
  EXPECT_TRUE(platform::DataProtection::looks_protected(stored));
  // The stored bytes are protected, so no secret appears in them as plain text.
  EXPECT_EQ(stored.find(secrets->db), std::string::npos);
  const auto opened = protection().unprotect(stored);
  ASSERT_TRUE(opened.has_value());
  // Opening the stored bytes gives exactly the serialized record.
  EXPECT_TRUE(*opened == serialize_secrets(*secrets));

  // The file and the key are owner read and write only, and the key folder is owner only.
  EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(protection().key_file()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(key_dir()).permissions() & fs::perms::all, fs::perms::owner_all);
  // The key file holds 32 bytes.
  EXPECT_EQ(fs::file_size(protection().key_file()), 32u);
  // Nothing else (no temporary file) is left next to it.
  EXPECT_EQ(std::distance(fs::directory_iterator(data_dir()), fs::directory_iterator()), 1);
}

TEST_F(SecretsFile, SecondStartReadsTheSameSecretsWithoutRewriting) {
  const auto first = load();
  ASSERT_TRUE(first.has_value());
  struct stat before {};
  ASSERT_EQ(::stat(file().c_str(), &before), 0);
  const std::string bytes_before = read_bytes(file());

  const auto second = load();
  ASSERT_TRUE(second.has_value()) << second.error().message;
  EXPECT_TRUE(*first == *second);
  struct stat after {};
  ASSERT_EQ(::stat(file().c_str(), &after), 0);
  // The same inode and modification time show the file was not replaced, not even by a rewrite
  // with the same bytes.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_TRUE(read_bytes(file()) == bytes_before);
}

TEST_F(SecretsFile, DeletedFileGetsNewSecrets) {
  const auto first = load();
  ASSERT_TRUE(first.has_value());
  // Only the secrets file is removed; the key stays in place.
  fs::remove(file());
  const auto second = load();
  ASSERT_TRUE(second.has_value());
  // A different db secret shows new secrets were generated rather than the old ones recovered.
  EXPECT_FALSE(first->db == second->db);
}

TEST_F(SecretsFile, PlainFormIsUpgradedAndTheExtraMemberDropped) {
  // A plain JSON record with an empty db and an extra member, of the kind the upgrade path
  // accepts.
  write_bytes(file(), R"({"jwt": "j1", "scanner": "s1", "db": "", "note": "kept by hand"})");
  const auto secrets = load();
  ASSERT_TRUE(secrets.has_value()) << secrets.error().message;
  EXPECT_TRUE(*secrets == (Secretos{"j1", "s1", ""}));
  const std::string stored = read_bytes(file());
  ASSERT_TRUE(platform::DataProtection::looks_protected(stored));
  const auto opened = protection().unprotect(stored);
  ASSERT_TRUE(opened.has_value());
  // The upgrade stores the record in the form serialize_secrets writes, so the extra member is
  // gone.
  EXPECT_EQ(*opened, serialize_secrets({"j1", "s1", ""}));
  EXPECT_EQ(opened->find("note"), std::string::npos);
  EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // The second load reads the protected form and gives the same secrets.
  const auto again = load();
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(*again == *secrets);
}

TEST_F(SecretsFile, EveryBadFileIsLeftByteForByteAndNoSecretsAreMade) {
  // A protected blob from another key, and damaged copies of a good one.
  const platform::DataProtection other(root_ / "other-key");
  const auto foreign = other.protect(serialize_secrets({"j", "s", "d"}));
  ASSERT_TRUE(foreign.has_value());
  // Creates the key before the cases are built, so none of the loads below is the one that creates
  // it.
  ASSERT_TRUE(protection().protect("warm-up").has_value());  // our own key exists
  const auto own = protection().protect(serialize_secrets({"j", "s", "d"}));
  ASSERT_TRUE(own.has_value());
  std::string flipped = *own;
  // Flips the lowest bit of the middle byte, leaving the length and the start of the blob intact.
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x01);
  // Protected correctly under this key, but the opened text is not a secrets record.
  const auto own_not_record = protection().protect("null");
  const auto own_not_utf8 = protection().protect("{\"jwt\":\"\xFF\",\"scanner\":\"s\",\"db\":\"d\"}");

  const std::vector<std::pair<const char*, std::string>> cases = {
      {"null", "null"},
      {"byte-order mark", "\xEF\xBB\xBF{\"jwt\":\"j\",\"scanner\":\"s\",\"db\":\"d\"}"},
      {"lacks db", R"({"jwt":"j","scanner":"s"})"},
      {"repeats jwt", R"({"jwt":"j","jwt":"k","scanner":"s","db":"d"})"},
      {"number value", R"({"jwt":"j","scanner":"s","db":7})"},
      {"not UTF-8", "{\"jwt\":\"\xC3\",\"scanner\":\"s\",\"db\":\"d\"}"},
      {"empty", ""},
      {"protected under another key", *foreign},
      {"truncated blob", own->substr(0, own->size() - 5)},
      {"only the magic", std::string(platform::DataProtection::MAGIC)},
      {"corrupted blob", flipped},
      {"protected, not the record", *own_not_record},
      {"protected, not UTF-8", *own_not_utf8},
  };
  // The key file must be unchanged after all the failed loads.
  const std::string key_before = read_bytes(protection().key_file());
  for (const auto& [name, bytes] : cases) {
    write_bytes(file(), bytes);
    const auto loaded = load();
    EXPECT_FALSE(loaded.has_value()) << name;
    // A refused file is kept exactly as it was, never regenerated or upgraded.
    EXPECT_TRUE(read_bytes(file()) == bytes) << name;
    if (!loaded) {
      const auto& message = loaded.error().message;
      // The error names the file and says it was left untouched.
      EXPECT_NE(message.find(file().string()), std::string::npos) << name;
      EXPECT_NE(message.find("left untouched"), std::string::npos) << name;
    }
    // No temporary or backup file is left next to it.
    EXPECT_EQ(std::distance(fs::directory_iterator(data_dir()), fs::directory_iterator()), 1) << name;
  }
  EXPECT_TRUE(read_bytes(protection().key_file()) == key_before);
}

TEST_F(SecretsFile, AMissingOrDamagedKeyIsNeverReplaced) {
  ASSERT_TRUE(load().has_value());
  const std::string stored = read_bytes(file());

  // The key file damaged: the secrets can't be opened, and the key stays as it is.
  write_bytes(protection().key_file(), "short");
  // A damaged key makes the load fail, and the key is neither repaired nor replaced.
  EXPECT_FALSE(load().has_value());
  EXPECT_EQ(read_bytes(protection().key_file()), "short");
  EXPECT_TRUE(read_bytes(file()) == stored);

  // The key gone: no new key is made just to fail opening the old file.
  fs::remove(protection().key_file());
  EXPECT_FALSE(load().has_value());
  // No key is created when the key file is missing but a secrets file exists.
  EXPECT_FALSE(fs::exists(protection().key_file()));
  EXPECT_TRUE(read_bytes(file()) == stored);
}

TEST_F(SecretsFile, AFolderInPlaceOfTheFileIsAnErrorAndStays) {
  // A folder stands at the file's path.
  fs::create_directory(file());
  const auto loaded = load();
  ASSERT_FALSE(loaded.has_value());
  EXPECT_NE(loaded.error().message.find("left untouched"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(file()));
}

TEST_F(SecretsFile, ALinkToNothingIsNotReplaced) {
  // A symbolic link whose target does not exist.
  fs::create_symlink(root_ / "nowhere.json", file());
  const auto loaded = load();
  ASSERT_FALSE(loaded.has_value());
  EXPECT_NE(loaded.error().message.find("left untouched"), std::string::npos);
  EXPECT_TRUE(fs::is_symlink(file()));
  // The link was not followed to create its target.
  EXPECT_FALSE(fs::exists(root_ / "nowhere.json"));
}

TEST_F(SecretsFile, ADamagedKeyStopsAFirstStartWithoutWritingAFile) {
  fs::create_directories(key_dir());
  // A key file one byte short of the 32 bytes a good key holds.
  write_bytes(protection().key_file(), std::string(31, 'k'));
  EXPECT_FALSE(load().has_value());
  // The load fails before any secrets file is written.
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(read_bytes(protection().key_file()), std::string(31, 'k'));
}

TEST_F(SecretsFile, ANamedPipeOrAnOversizedFileIsRefusedAtOnceAndStays) {
  struct Case {
    const char* name;
    std::function<void()> make;
    std::function<bool()> still_there;
  };
  // A sparse file: large on paper, no room taken on disk.
  constexpr std::uintmax_t OVERSIZED = 1024 * 1024 + 1;
  // Each case builds an obstacle and later checks it is still in place. The oversized file gets
  // one byte written and is then stretched to 1 MiB plus one byte.
  const Case cases[] = {
      {"named pipe without a writer", [&] { ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0); },
       [&] { return fs::is_fifo(file()); }},
      {"file over the size limit", [&] { write_bytes(file(), "{"); fs::resize_file(file(), OVERSIZED); },
       [&] { return fs::file_size(file()) == OVERSIZED; }},
  };
  for (const auto& c : cases) {
    fs::remove(file());
    c.make();
    // Runs the load on its own thread, so a load blocked opening the pipe shows up as a timeout
    // instead of a hung test.
    auto pending = std::async(std::launch::async, [&] { return load(); });
    if (pending.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      // Let a load stuck opening the pipe go, so the test ends with its failure.
      ADD_FAILURE() << c.name << ": still waiting after 60 s";
      // Opening a non-blocking writer releases a reader blocked in open on the pipe; with no
      // reader waiting, the open fails and changes nothing.
      const int writer = ::open(file().c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
      // Waits for the load to end before the next case removes the file.
      pending.wait();
      continue;
    }
    const auto loaded = pending.get();
    ASSERT_FALSE(loaded.has_value()) << c.name;
    EXPECT_NE(loaded.error().message.find("left untouched"), std::string::npos) << c.name;
    // The pipe or the oversized file is still in place afterwards.
    EXPECT_TRUE(c.still_there()) << c.name;
    EXPECT_EQ(std::distance(fs::directory_iterator(data_dir()), fs::directory_iterator()), 1) << c.name;
  }
}

TEST_F(SecretsFile, SimultaneousFirstStartsAgreeOnOneFileAndOneKey) {
  constexpr int STARTS = 6;
  // Each slot starts as a failure, so a start that never stored its result fails the test.
  std::vector<Result<Secretos>> results(STARTS, fail("not run"));
  {
    std::vector<std::jthread> starts;
    // All six loads run at once on their own threads, and leaving the block joins them.
    for (int i = 0; i < STARTS; ++i) starts.emplace_back([&, i] { results[static_cast<std::size_t>(i)] = load(); });
  }
  for (const auto& result : results) {
    ASSERT_TRUE(result.has_value()) << result.error().message;
    // Every start returns the same secrets as the first, so only one set was kept.
    EXPECT_TRUE(*result == *results.front());
  }
  const auto reread = load();
  ASSERT_TRUE(reread.has_value());
  // A later load still reads that same set from the file.
  EXPECT_TRUE(*reread == *results.front());
}

}  // namespace
}  // namespace zelmo::service
