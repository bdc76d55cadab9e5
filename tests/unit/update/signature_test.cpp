#include "update/base64.hpp"
#include "update/signature.hpp"

#include "check_test_support.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zelmo::update {
namespace {

using check_testing::encode_base64;
using check_testing::MinisignKey;
using check_testing::ScratchDir;

// A view over the string's own bytes, so the string must outlive it.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Records a failure and returns an empty string when the input is not valid base64.
std::string decoded(std::string_view base64) {
  const auto bytes = decode_base64(base64);
  EXPECT_TRUE(bytes);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string{};
}

// Splits on '\n'. A trailing newline does not add an empty last line, and carriage returns stay in
// the lines.
std::vector<std::string> lines_of(const std::string& file) {
  std::vector<std::string> lines;
  std::stringstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Adds `ending` after every line, the last one included, matching a file that ends in a newline.
std::string joined(const std::vector<std::string>& lines, std::string_view ending = "\n") {
  std::string out;
  for (const auto& line : lines) out += line + std::string(ending);
  return out;
}

// Keys, a package and its signatures made once by the real tool.
class SignatureTest : public ::testing::Test {
 protected:
  // Runs once for all tests of the suite. dir_ owns the scratch directory and is reset in
  // TearDownTestSuite after the last test.
  static void SetUpTestSuite() {
    dir_ = std::make_unique<ScratchDir>();
    key_ = check_testing::make_minisign_key(*dir_, "release");
    other_key_ = check_testing::make_minisign_key(*dir_, "other");
    // About 100,020 bytes, not a multiple of 4093, so the streamed test ends on a short chunk.
    package_ = "MZ\x90" + std::string(100000, 'p') + "end of the installer";
    check_testing::write_file(*dir_ / "package.exe", package_);
    prehashed_ = check_testing::sign_with_minisign(key_, *dir_ / "package.exe", false);
    legacy_ = check_testing::sign_with_minisign(key_, *dir_ / "package.exe", true);
    by_other_key_ = check_testing::sign_with_minisign(other_key_, *dir_ / "package.exe", false);
  }
  static void TearDownTestSuite() { dir_.reset(); }

  // The signature file with line `index` (0-based) replaced.
  static std::string with_line(const std::string& signature, std::size_t index, const std::string& line) {
    auto lines = lines_of(decoded(signature));
    lines.at(index) = line;
    return encode_base64(joined(lines));
  }

  // The signature file with its line-2 payload changed by `edit`.
  template <typename Edit>
  static std::string with_payload(const std::string& signature, std::size_t line, Edit edit) {
    // Decodes the base64 payload of one line, lets `edit` change its raw bytes, then re-encodes
    // that line and the whole file.
    auto lines = lines_of(decoded(signature));
    std::string payload = decoded(lines.at(line));
    edit(payload);
    lines.at(line) = encode_base64(payload);
    return encode_base64(joined(lines));
  }

  // Maps success to a fixed string so one EXPECT_EQ shows either the outcome or the error message.
  static std::string message_of(const UpdateResult<void>& result) { return result ? "(verified)" : result.error().message; }

  static inline std::unique_ptr<ScratchDir> dir_;
  static inline MinisignKey key_;
  static inline MinisignKey other_key_;
  static inline std::string package_;
  static inline std::string prehashed_;
  static inline std::string legacy_;
  static inline std::string by_other_key_;
};

TEST_F(SignatureTest, ToolSignaturesVerifyWholeAndStreamed) {
  for (const std::string* signature : {&prehashed_, &legacy_}) {
    EXPECT_EQ(message_of(verify_update_signature(bytes_of(package_), *signature, key_.public_key)), "(verified)");

    // prepare checks the signature and key before any data arrives. update takes chunks, and
    // finish is also given the whole package.
    auto verifier = SignatureVerifier::prepare(*signature, key_.public_key);
    ASSERT_TRUE(verifier) << verifier.error().message;
    EXPECT_EQ(verifier->prehashed(), signature == &prehashed_);
    const auto all = bytes_of(package_);
    for (std::size_t offset = 0; offset < all.size(); offset += 4093) {
      verifier->update(all.subspan(offset, std::min<std::size_t>(4093, all.size() - offset)));
    }
    EXPECT_EQ(message_of(verifier->finish(all)), "(verified)");
  }
}

TEST_F(SignatureTest, CarriageReturnsBeforeLineFeedsAreDropped) {
  // CRLF endings in both the signature and the key still verify.
  const std::string crlf_signature = encode_base64(joined(lines_of(decoded(prehashed_)), "\r\n"));
  const std::string crlf_key = encode_base64(joined(lines_of(decoded(key_.public_key)), "\r\n"));
  EXPECT_EQ(message_of(verify_update_signature(bytes_of(package_), crlf_signature, crlf_key)), "(verified)");
}

TEST_F(SignatureTest, AChangedPackageFailsInBothFormsAndBothWays) {
  std::string changed = package_;
  // Flips the lowest bit of the last byte, which lies outside the chunk boundaries tested above.
  changed.back() ^= 0x01;
  for (const std::string* signature : {&prehashed_, &legacy_}) {
    EXPECT_EQ(message_of(verify_update_signature(bytes_of(changed), *signature, key_.public_key)),
              "The signature verification failed");
    auto verifier = SignatureVerifier::prepare(*signature, key_.public_key);
    ASSERT_TRUE(verifier);
    verifier->update(bytes_of(changed));
    EXPECT_EQ(message_of(verifier->finish(bytes_of(changed))), "The signature verification failed");
  }
  // An empty package reaches verification and fails there, not as an encoding error.
  EXPECT_EQ(message_of(verify_update_signature({}, prehashed_, key_.public_key)), "The signature verification failed");
}

TEST_F(SignatureTest, MalformedOrForeignSignaturesAreRefused) {
  const std::string package = package_;
  // Valid base64 whose decoded text is not UTF-8.
  const std::string not_utf8 = encode_base64("untrusted comment: \xFF\xFE\nabc\n");
  struct Case {
    std::string name;
    std::string signature;
    std::string public_key;
    std::string message;
  };
  // Line indexes in the decoded signature: 1 holds the signature payload, 2 the trusted comment, 3
  // the global signature. Editing the trusted comment fails verification because the global
  // signature covers it.
  const std::vector<Case> cases = {
      {"other key", by_other_key_, key_.public_key,
       "The signature was created with a different key than the one provided"},
      {"trusted comment edited", with_line(prehashed_, 2, "trusted comment: something else"), key_.public_key,
       "The signature verification failed"},
      {"global signature altered",
       with_payload(prehashed_, 3, [](std::string& bytes) { bytes[0] ^= 0x01; }), key_.public_key,
       "The signature verification failed"},
      {"trusted comment without prefix", with_line(prehashed_, 2, "trusted: zelmo test release"), key_.public_key,
       "Invalid encoding in minisign data"},
      {"only two lines", encode_base64(joined({lines_of(decoded(prehashed_)).at(0), lines_of(decoded(prehashed_)).at(1)})),
       key_.public_key, "Invalid encoding in minisign data"},
      {"signature line too short", with_payload(prehashed_, 1, [](std::string& bytes) { bytes.pop_back(); }),
       key_.public_key, "Invalid encoding in minisign data"},
      {"signature line not base64", with_line(prehashed_, 1, "not base64!"), key_.public_key,
       "Invalid encoding in minisign data"},
      {"global signature too long", with_payload(prehashed_, 3, [](std::string& bytes) { bytes += 'x'; }),
       key_.public_key, "Invalid encoding in minisign data"},
      {"unknown algorithm", with_payload(prehashed_, 1, [](std::string& bytes) { bytes[1] = 'x'; }),
       key_.public_key, "This signature algorithm is not supported by this implementation"},
      {"empty signature", "", key_.public_key, "Invalid encoding in minisign data"},
      {"signature not base64", "dW50cnVzdGVk*", key_.public_key, "Invalid symbol 42, offset 12."},
      {"signature with bad length", "dW50c", key_.public_key, "Invalid input length: 5"},
      {"signature content not UTF-8", not_utf8, key_.public_key,
       "The signature " + not_utf8 +
           " could not be decoded, please check if it is a valid base64 string. The signature must be the whole "
           "content of the `.sig` file produced when the release was signed, given as a string."},
      {"public key not base64", prehashed_, "RWQ=@", "Invalid symbol 64, offset 4."},
      {"public key one line", prehashed_, encode_base64("untrusted comment: key\n"), "Invalid encoding in minisign data"},
      {"public key wrong algorithm",
       prehashed_, with_payload(key_.public_key, 1, [](std::string& bytes) { bytes[0] = 'X'; }),
       "This signature algorithm is not supported by this implementation"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(message_of(verify_update_signature(bytes_of(package), c.signature, c.public_key)), c.message) << c.name;
    // The streamed form refuses the same texts up front.
    if (c.message != "The signature verification failed") {
      auto verifier = SignatureVerifier::prepare(c.signature, c.public_key);
      ASSERT_FALSE(verifier) << c.name;
      EXPECT_EQ(verifier.error().message, c.message) << c.name;
    }
  }
}

}  // namespace
}  // namespace zelmo::update
