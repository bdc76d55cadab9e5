/*
 * Tests the package download against a canned HTTP peer on loopback, with packages signed through
 * minisign. It covers parsing of Content-Length and Content-Range, the status message, and
 * download_package itself. The Download fixture signs whatever package it is given, which need not
 * be what the peer serves, so tampered and changed files can be set up; it records every progress
 * chunk and total and counts finish calls. Cases cover whole bodies, resumes after drops and
 * stalls with Range and If-Range, servers that ignore or refuse a range, size limits, refusals and
 * signature failures. After each test the temporary folder must be empty.
 */
#include "update/content_length.hpp"
#include "update/download.hpp"
#include "update/http_status.hpp"

#include "install_http_peer.hpp"
#include "install_scratch_folder.hpp"
#include "install_signing.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <ostream>

namespace zelmo::update {
namespace {

using testing::CannedHttpPeer;

// A Content-Length header value and the total it must parse to, or nullopt when it must be
// refused.
struct LengthCase {
  std::string value;
  std::optional<std::uint64_t> total;
};

// Names the case by its header value in test listings instead of its bytes.
void PrintTo(const LengthCase& length_case, std::ostream* out) {
  static constexpr char hex[] = "0123456789ABCDEF";
  *out << "value ";
  for (const unsigned char c : length_case.value) {
    if (c > 0x20 && c < 0x7F) {
      *out << static_cast<char>(c);
    } else {
      *out << "\\x" << hex[c >> 4] << hex[c & 0xF];
    }
  }
}

class ContentLengthTest : public ::testing::TestWithParam<LengthCase> {};

TEST_P(ContentLengthTest, CountsOnlyPlainUnsignedNumbers) {
  EXPECT_EQ(parse_content_length(GetParam().value), GetParam().total) << GetParam().value;
}

// A single leading '+', leading zeros and the full unsigned 64-bit range are accepted. One past
// that range overflows to nullopt, as do '-', whitespace even at the end, exponents, hex and
// non-ASCII bytes.
INSTANTIATE_TEST_SUITE_P(Table, ContentLengthTest,
                         ::testing::Values(LengthCase{"0", 0}, LengthCase{"1234", 1234}, LengthCase{"+12", 12},
                                           LengthCase{"0042", 42},
                                           LengthCase{"18446744073709551615", 18446744073709551615ull},
                                           LengthCase{"18446744073709551616", std::nullopt},
                                           LengthCase{"-1", std::nullopt}, LengthCase{"", std::nullopt},
                                           LengthCase{"+", std::nullopt}, LengthCase{"++1", std::nullopt},
                                           LengthCase{"1 2", std::nullopt}, LengthCase{"12\t", std::nullopt},
                                           LengthCase{"1e3", std::nullopt}, LengthCase{"0x10", std::nullopt},
                                           LengthCase{"1\xC2\xB2", std::nullopt}));

TEST(ContentRange, OnlyTheWholeFormCounts) {
  const auto range = parse_content_range("bytes 100-199/200");
  ASSERT_TRUE(range);
  EXPECT_EQ(range->first, 100u);
  EXPECT_EQ(range->last, 199u);
  EXPECT_EQ(range->complete_length, 200u);
  EXPECT_EQ(parse_content_range("bytes 5-9/*")->complete_length, std::nullopt);
  for (const char* bad : {"bytes 10-5/20", "bytes 0-20/20", "bytes -5/20", "items 0-1/2", "bytes 0-1", "bytes 1-2/x",
                          "bytes +1-2/3"})
    EXPECT_EQ(parse_content_range(bad), std::nullopt) << bad;
}

// The message puts the standard reason phrase for the code, or "<unknown status code>" when there
// is none, inside backquotes.
TEST(DownloadStatusMessage, StandardPhraseOrUnknown) {
  EXPECT_EQ(download_status_message(404), "`Download request failed with status: 404 Not Found`");
  EXPECT_EQ(download_status_message(500), "`Download request failed with status: 500 Internal Server Error`");
  EXPECT_EQ(download_status_message(301), "`Download request failed with status: 301 Moved Permanently`");
  EXPECT_EQ(download_status_message(599), "`Download request failed with status: 599 <unknown status code>`");
}

// A package server on loopback and a key pair made by minisign.
class Download : public ::testing::Test {
 protected:
  // Stops the test early when the minisign tool could not make keys, since every download needs a
  // signature.
  void SetUp() override {
    ASSERT_TRUE(signer_.ok()) << "minisign could not make a key pair";
    SetUpTemporaryFolder();
  }
  // Checked after every test, whether the download succeeded or failed.
  void TearDown() override { EXPECT_EQ(left_in_temporary_folder(), std::vector<std::string>{}); }

  // Signs `package`, which may differ from what the peer serves, so forged and changed packages
  // can be tested; legacy selects the signer's legacy signature form.
  UpdateOffer offer_for(const std::string& url, const std::string& package, bool legacy = false) const {
    UpdateOffer offer;
    offer.download_url = url;
    offer.signature = signer_.sign(package, legacy);
    offer.public_key = signer_.public_key();
    offer.version = "1.0.3";
    return offer;
  }

  // The pause before a resume is cut to 1 ms so retries keep the tests quick. Each progress call
  // appends the chunk length and announced total, and each finish call adds one to finished_.
  UpdateResult<platform::UnnamedFile> download(const UpdateOffer& offer, DownloadLimits limits = {}) {
    limits.pause_before_resume = std::chrono::milliseconds{1};
    return download_package(
        offer,
        [this](std::size_t length, std::optional<std::uint64_t> total) {
          chunks_.push_back(length);
          totals_.push_back(total);
        },
        [this] { ++finished_; }, scratch_.path() / "tmp", limits);
  }

  // Reads the unnamed file back from offset 0 in one read and checks that the whole size arrived.
  static std::string content_of(const platform::UnnamedFile& file) {
    std::string content(file.size(), '\0');
    const auto read = file.read_at(0, {reinterpret_cast<std::uint8_t*>(content.data()), content.size()});
    EXPECT_TRUE(read && *read == content.size());
    return content;
  }

  // Nothing may be left in the download's folder, whatever happened.
  std::vector<std::string> left_in_temporary_folder() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(scratch_.path() / "tmp"))
      names.push_back(entry.path().filename().string());
    return names;
  }

  // The download writes into scratch/tmp, which must exist before download_package runs.
  void SetUpTemporaryFolder() { std::filesystem::create_directory(scratch_.path() / "tmp"); }

  // Produces the same answer head as whole_answer below.
  static std::string ok_with_length(const std::string& body) {
    return CannedHttpPeer::response(200, "OK", "Content-Length: " + std::to_string(body.size()) + "\r\n");
  }

  // Declared before signer_, which is built from its path, so the folder exists first.
  testing::ScratchFolder scratch_;
  testing::MinisignSigner signer_{scratch_.path()};
  std::vector<std::size_t> chunks_;
  std::vector<std::optional<std::uint64_t>> totals_;
  int finished_ = 0;
};

// Starts with "MZ" and fills with letters cycling by index, so byte 2 is 'c' and the content
// varies along the file. A size below 2 still yields the two-byte prefix.
std::string package_of(std::size_t size) {
  std::string package = "MZ";
  package.reserve(size);
  while (package.size() < size) package += static_cast<char>('a' + package.size() % 26);
  return package;
}

// A 200 answer head for the whole of `body`.
std::string whole_answer(const std::string& body) {
  return CannedHttpPeer::response(200, "OK", "Content-Length: " + std::to_string(body.size()) + "\r\n");
}

// A 206 answer carrying `package` from `from` to its end.
std::string partial_content(const std::string& package, std::size_t from) {
  // For a 300000-byte package from 100000, this sends Content-Length 200000 and Content-Range
  // bytes 100000-299999/300000.
  return CannedHttpPeer::response(206, "Partial Content",
                                  "Content-Length: " + std::to_string(package.size() - from) +
                                      "\r\nContent-Range: bytes " + std::to_string(from) + "-" +
                                      std::to_string(package.size() - 1) + "/" + std::to_string(package.size()) +
                                      "\r\n");
}

// Both signature forms verify the same body of 5 MiB plus 17 bytes. The progress chunks add up to
// the full size, every total equals the announced length, and finish runs once per download, two
// in all. The default Accept and a User-Agent are sent.
TEST_F(Download, VerifiedPackageComesBackWholeInAFileWithoutName) {
  const auto package = package_of(5 * 1024 * 1024 + 17);
  CannedHttpPeer peer({ok_with_length(package), package.substr(0, 1000), package.substr(1000)});
  for (const bool legacy : {false, true}) {
    chunks_.clear();
    totals_.clear();
    const auto body = download(offer_for(peer.url(), package, legacy));
    ASSERT_TRUE(body) << body.error().message;
    EXPECT_EQ(content_of(*body), package);
    EXPECT_EQ(left_in_temporary_folder(), std::vector<std::string>{});
    EXPECT_EQ(std::accumulate(chunks_.begin(), chunks_.end(), std::size_t{0}), package.size());
    for (const auto& total : totals_) EXPECT_EQ(total, package.size());
  }
  EXPECT_EQ(finished_, 2);
  const auto request = peer.requests().at(0);
  EXPECT_NE(request.find("\r\nAccept: application/octet-stream\r\n"), std::string::npos) << request;
  EXPECT_NE(request.find("\r\nUser-Agent: "), std::string::npos) << request;
}

// A caller header named accept in lower case replaces the default Accept, so the name is matched
// without regard to case. Other headers are passed on as given.
TEST_F(Download, GivenAcceptHeaderIsSentInstead) {
  const auto package = package_of(100);
  CannedHttpPeer peer({ok_with_length(package), package});
  auto offer = offer_for(peer.url(), package);
  offer.extra_headers = {{"accept", "application/x-msdownload"}, {"X-Canal", "estable"}};
  ASSERT_TRUE(download(offer));
  const auto request = peer.requests().at(0);
  EXPECT_NE(request.find("\r\naccept: application/x-msdownload\r\n"), std::string::npos) << request;
  EXPECT_NE(request.find("\r\nX-Canal: estable\r\n"), std::string::npos) << request;
  EXPECT_EQ(request.find("octet-stream"), std::string::npos) << request;
}

// Without Content-Length the body is still read to its end, and every progress call reports no
// total.
TEST_F(Download, BodyWithoutLengthGivesNoTotal) {
  const auto package = package_of(5000);
  CannedHttpPeer peer({CannedHttpPeer::response(200, "OK", ""), package});
  const auto body = download(offer_for(peer.url(), package));
  ASSERT_TRUE(body) << body.error().message;
  EXPECT_EQ(body->size(), package.size());
  for (const auto& total : totals_) EXPECT_EQ(total, std::nullopt);
}

// Each connection here ends early: the first after 100000 bytes, the second after 50000 more. Each
// resume asks from the byte count held so far, and only the first request carries no range.
// Verification runs once on the whole file, so finish runs once.
TEST_F(Download, DroppedConnectionResumesWhereItStoppedAndTheWholeFileIsVerified) {
  const auto package = package_of(300000);
  const auto length = "Content-Length: " + std::to_string(package.size()) + "\r\n";
  const auto rest = [&](std::size_t from) {
    return CannedHttpPeer::response(206, "Partial Content",
                                    "Content-Length: " + std::to_string(package.size() - from) +
                                        "\r\nContent-Range: bytes " + std::to_string(from) + "-" +
                                        std::to_string(package.size() - 1) + "/" + std::to_string(package.size()) +
                                        "\r\n");
  };
  CannedHttpPeer peer(std::vector<std::vector<std::string>>{
      {CannedHttpPeer::response(200, "OK", length), package.substr(0, 100000)},
      {rest(100000), package.substr(100000, 50000)},
      {rest(150000), package.substr(150000)}});
  const auto body = download(offer_for(peer.url(), package));
  ASSERT_TRUE(body) << body.error().message;
  EXPECT_EQ(content_of(*body), package);
  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].find("Range:"), std::string::npos) << requests[0];
  EXPECT_NE(requests[1].find("\r\nRange: bytes=100000-\r\n"), std::string::npos) << requests[1];
  EXPECT_NE(requests[2].find("\r\nRange: bytes=150000-\r\n"), std::string::npos) << requests[2];
  EXPECT_EQ(finished_, 1);
}

// The second answer is a 200 with the whole body, so the bytes from the first try must be dropped
// rather than appended.
TEST_F(Download, ServerThatIgnoresTheRangeSendsTheWholeBodyAgain) {
  const auto package = package_of(200000);
  CannedHttpPeer peer(std::vector<std::vector<std::string>>{{ok_with_length(package), package.substr(0, 70000)},
                                                            {ok_with_length(package), package}});
  for (const bool legacy : {false, true}) {
    const auto body = download(offer_for(peer.url(), package, legacy));
    ASSERT_TRUE(body) << body.error().message;
    EXPECT_EQ(content_of(*body), package);
  }
}

// HOLD keeps the connection open and silent after 100000 bytes. With a one-second stall period the
// client drops it and resumes from where it stopped.
TEST_F(Download, StalledTransferIsCutOffAndResumed) {
  const auto package = package_of(300000);
  CannedHttpPeer peer(std::vector<std::vector<std::string>>{
      {ok_with_length(package), package.substr(0, 100000), std::string(CannedHttpPeer::HOLD)},
      {partial_content(package, 100000), package.substr(100000)}});
  const auto body = download(offer_for(peer.url(), package), DownloadLimits{.stall_period = std::chrono::seconds{1}});
  ASSERT_TRUE(body) << body.error().message;
  EXPECT_EQ(content_of(*body), package);
  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[1].find("\r\nRange: bytes=100000-\r\n"), std::string::npos) << requests[1];
  // The client gave up on the silent connection; the peer never had to.
  EXPECT_EQ(peer.holds_given_up(), 0);
}

// The validator of the first answer, and the If-Range header the resume must carry.
struct ValidatorCase {
  // what names the case, headers are added to the first answer, and if_range is the value the
  // resume must send, or nullopt for none.
  std::string what;
  std::string headers;
  std::optional<std::string> if_range;
};

void PrintTo(const ValidatorCase& validator_case, std::ostream* out) { *out << validator_case.what; }

class DownloadResumeValidator : public Download, public ::testing::WithParamInterface<ValidatorCase> {};

// A strong ETag is preferred for If-Range. A weak one is passed over in favour of Last-Modified,
// and with neither the resume carries no If-Range.
TEST_P(DownloadResumeValidator, ResumeAsksForTheSameFile) {
  const auto package = package_of(200000);
  const auto first = CannedHttpPeer::response(
      200, "OK", "Content-Length: " + std::to_string(package.size()) + "\r\n" + GetParam().headers);
  CannedHttpPeer peer(std::vector<std::vector<std::string>>{{first, package.substr(0, 80000)},
                                                            {partial_content(package, 80000), package.substr(80000)}});
  const auto body = download(offer_for(peer.url(), package));
  ASSERT_TRUE(body) << body.error().message;
  const auto resume = peer.requests().at(1);
  if (GetParam().if_range) {
    EXPECT_NE(resume.find("\r\nIf-Range: " + *GetParam().if_range + "\r\n"), std::string::npos) << resume;
  } else {
    EXPECT_EQ(resume.find("If-Range"), std::string::npos) << resume;
  }
}

// Cases are named by index, since gtest names cannot hold the spaces in the labels.
INSTANTIATE_TEST_SUITE_P(
    Table, DownloadResumeValidator,
    ::testing::Values(
        ValidatorCase{"etag", "ETag: \"v1-abc\"\r\nLast-Modified: Tue, 15 Dec 2026 10:00:00 GMT\r\n", "\"v1-abc\""},
        ValidatorCase{"date only", "Last-Modified: Tue, 15 Dec 2026 10:00:00 GMT\r\n",
                      "Tue, 15 Dec 2026 10:00:00 GMT"},
        ValidatorCase{"weak etag", "ETag: W/\"v1\"\r\nLast-Modified: Tue, 15 Dec 2026 10:00:00 GMT\r\n",
                      "Tue, 15 Dec 2026 10:00:00 GMT"},
        ValidatorCase{"none", "", std::nullopt}),
    [](const ::testing::TestParamInfo<ValidatorCase>& row) { return "case" + std::to_string(row.index); });

// A resume whose answer is not the rest of the same file: the package the server has now
// (`current`, signed) must come back whole, never a mix reported as a forged package.
struct ChangedFileCase {
  // what labels the case; requests is how many requests the peer must have seen in all.
  std::string what;
  // The answers to the first request, the resume and any later request, given the package
  // the download began with and the one the server has now.
  std::function<std::vector<std::vector<std::string>>(const std::string& old, const std::string& current)> answers;
  std::size_t requests;
  bool last_request_from_zero = true;  // else the resume was answered with the whole file
};

void PrintTo(const ChangedFileCase& changed_case, std::ostream* out) { *out << changed_case.what; }

class DownloadOfAChangedFile : public Download, public ::testing::WithParamInterface<ChangedFileCase> {};

// current differs from old at 50000, inside the first 100000 bytes the download kept, and at
// 250000. Any mix of the old head and the current tail therefore fails the signature made over
// current.
TEST_P(DownloadOfAChangedFile, ComesBackWholeFromZero) {
  const auto old = package_of(300000);
  auto current = package_of(300000);
  current[50000] = '#';  // in the part the download began with
  current[250000] = '#';
  CannedHttpPeer peer(GetParam().answers(old, current));
  const auto body = download(offer_for(peer.url(), current));
  ASSERT_TRUE(body) << body.error().message;
  EXPECT_EQ(content_of(*body), current);
  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), GetParam().requests);
  EXPECT_EQ(requests.back().find("Range:") == std::string::npos, GetParam().last_request_from_zero)
      << requests.back();
}

// The first connection: a whole-file head for the old package and only its first 100000 bytes.
std::vector<std::string> first_part_of(const std::string& package) {
  return {whole_answer(package), package.substr(0, 100000)};
}

// A 206 starting at 50000 instead of 100000, a Content-Range total of another size, or a 416 each
// make the download start again from zero. With the same size and no validator, the mix is
// accepted, fails verification, and one more whole download succeeds. A 200 answer to the resume
// is kept as the whole file, so only two requests are made.
INSTANTIATE_TEST_SUITE_P(
    Table, DownloadOfAChangedFile,
    ::testing::Values(
        ChangedFileCase{"piece that does not start where asked",
                        [](const std::string& old, const std::string& current) {
                          return std::vector<std::vector<std::string>>{
                              first_part_of(old),
                              {partial_content(current, 50000), current.substr(50000)},
                              {whole_answer(current), current}};
                        },
                        3},
        ChangedFileCase{"piece of a file of another size",
                        [](const std::string& old, const std::string& current) {
                          const std::string longer = current + "tail";
                          return std::vector<std::vector<std::string>>{
                              first_part_of(old),
                              {partial_content(longer, 100000), longer.substr(100000)},
                              {whole_answer(current), current}};
                        },
                        3},
        ChangedFileCase{"range no longer satisfiable",
                        [](const std::string& old, const std::string& current) {
                          return std::vector<std::vector<std::string>>{
                              first_part_of(old),
                              {CannedHttpPeer::response(416, "Range Not Satisfiable", "Content-Length: 0\r\n")},
                              {whole_answer(current), current}};
                        },
                        3},
        ChangedFileCase{"same size, no validator: the signature fails on the mix",
                        [](const std::string& old, const std::string& current) {
                          return std::vector<std::vector<std::string>>{
                              first_part_of(old),
                              {partial_content(current, 100000), current.substr(100000)},
                              {whole_answer(current), current}};
                        },
                        3},
        ChangedFileCase{"the server honours If-Range with the whole new file",
                        [](const std::string& old, const std::string& current) {
                          return std::vector<std::vector<std::string>>{first_part_of(old),
                                                                       {whole_answer(current), current}};
                        },
                        2, false}),
    [](const ::testing::TestParamInfo<ChangedFileCase>& row) { return "case" + std::to_string(row.index); });

// The resume completes the forged file, verification fails, and one download from zero is tried.
// That copy is forged too, so the signature failure is reported after three requests.
TEST_F(Download, ForgedPackageIsStillReportedAfterAResume) {
  const auto package = package_of(300000);
  auto forged = package;
  forged[200000] = '#';
  CannedHttpPeer peer(std::vector<std::vector<std::string>>{
      {ok_with_length(forged), forged.substr(0, 100000)},
      {partial_content(forged, 100000), forged.substr(100000)},
      {ok_with_length(forged), forged}});
  const auto body = download(offer_for(peer.url(), package));
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().message, "The signature verification failed");
  EXPECT_EQ(peer.requests().size(), 3u);
}

// Two resume attempts after the first request make three requests. When all of them end short, the
// client's own decode error is returned and finish never runs.
TEST_F(Download, ResumingGivesUpAfterAFewAttemptsWithTheClientsMessage) {
  const auto package = package_of(50000);
  CannedHttpPeer peer({ok_with_length(package), package.substr(0, 20000)});
  const auto body = download(offer_for(peer.url(), package), DownloadLimits{.resume_attempts = 2});
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().message, "error decoding response body");
  EXPECT_EQ(peer.requests().size(), 3u);
  EXPECT_EQ(finished_, 0);
}

// A 64 KiB body against a 50000-byte limit is refused whether its size is announced or only found
// while reading. No resume is tried.
TEST_F(Download, BodyPastTheLimitIsRefusedAnnouncedOrNot) {
  const auto package = package_of(64 * 1024);
  const DownloadLimits limits{.max_bytes = 50000};
  for (const auto& head : {ok_with_length(package), CannedHttpPeer::response(200, "OK", "")}) {
    CannedHttpPeer peer({head, package});
    const auto body = download(offer_for(peer.url(), package), limits);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().message, package_too_large_message(50000));
    EXPECT_EQ(peer.requests().size(), 1u);
  }
}

// The missing folder is found before any request is sent, and the system's error message is
// returned. No callbacks or limits are passed.
TEST_F(Download, TemporaryFolderThatCannotHoldTheFileGivesTheSystemMessage) {
  CannedHttpPeer peer({ok_with_length("MZ"), "MZ"});
  const auto body = download_package(offer_for(peer.url(), "MZ"), {}, {}, scratch_.path() / "missing");
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().message, "No such file or directory");
  EXPECT_TRUE(peer.requests().empty());
}

struct RefusalCase {
  int status;
  std::string reason_sent;
  std::string message;
};

class DownloadRefused : public Download, public ::testing::WithParamInterface<RefusalCase> {};

// The message uses the standard phrase for the code, never the reason the server sent, and neither
// progress nor finish runs.
TEST_P(DownloadRefused, StatusOutside2xxFailsWithTheStandardPhrase) {
  CannedHttpPeer peer({CannedHttpPeer::response(GetParam().status, GetParam().reason_sent, "Content-Length: 4\r\n"),
                       "nope"});
  const auto body = download(offer_for(peer.url(), "MZ"));
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().message, GetParam().message);
  EXPECT_TRUE(chunks_.empty());
  EXPECT_EQ(finished_, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DownloadRefused,
    ::testing::Values(RefusalCase{404, "Nope", "`Download request failed with status: 404 Not Found`"},
                      RefusalCase{500, "Oops", "`Download request failed with status: 500 Internal Server Error`"},
                      RefusalCase{599, "Whatever", "`Download request failed with status: 599 <unknown status code>`"}));

// The status is checked before the signature text is decoded, so the refusal is reported instead
// of the bad signature.
TEST_F(Download, RefusalIsReportedBeforeAMalformedSignature) {
  CannedHttpPeer peer({CannedHttpPeer::response(404, "Not Found", "Content-Length: 0\r\n")});
  auto offer = offer_for(peer.url(), "MZ");
  offer.signature = "not base64 at all!";
  const auto body = download(offer);
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().message, "`Download request failed with status: 404 Not Found`");
}

// A 204 with no body is taken as an empty package. The download finishes, then the empty content
// fails verification.
TEST_F(Download, NoContentIsAcceptedAndThenFailsTheSignature) {
  CannedHttpPeer peer({CannedHttpPeer::response(204, "No Content", "")});
  const auto body = download(offer_for(peer.url(), "MZ package"));
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().message, "The signature verification failed");
  EXPECT_EQ(finished_, 1);
}

// Flipping one bit of the final byte fails verification in both signature forms.
TEST_F(Download, ChangedLastByteFailsTheSignature) {
  const auto package = package_of(70000);
  auto tampered = package;
  tampered.back() ^= 0x01;
  CannedHttpPeer peer({ok_with_length(tampered), tampered});
  for (const bool legacy : {false, true}) {
    const auto body = download(offer_for(peer.url(), package, legacy));
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().message, "The signature verification failed");
  }
}

// With no resume attempts, the short body fails at once with kind Network.
TEST_F(Download, BodyCutOffInTheMiddleFailsWithTheClientsMessage) {
  const auto package = package_of(50000);
  CannedHttpPeer peer({ok_with_length(package), package.substr(0, 20000)});
  const auto body = download(offer_for(peer.url(), package), DownloadLimits{.resume_attempts = 0});
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().kind, UpdateErrorKind::Network);
  EXPECT_EQ(body.error().message, "error decoding response body");
  EXPECT_EQ(finished_, 0);
}

// The peer is destroyed before the download, so its address no longer answers. The message names
// that address.
TEST_F(Download, UnreachableServerFailsWithTheClientsMessage) {
  std::string url;
  {
    CannedHttpPeer gone(std::vector<std::string>{});
    url = gone.url();
  }
  const auto body = download(offer_for(url, "MZ"));
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().message, "error sending request for url (" + url + ")");
}

}  // namespace
}  // namespace zelmo::update
