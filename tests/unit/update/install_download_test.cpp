#include "update/content_length.hpp"
#include "update/download.hpp"
#include "update/http_status.hpp"

#include "install_http_peer.hpp"
#include "install_scratch_folder.hpp"
#include "install_signing.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <ostream>

namespace zelmo::update {
namespace {

using testing::CannedHttpPeer;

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

TEST(DownloadStatusMessage, StandardPhraseOrUnknown) {
  EXPECT_EQ(download_status_message(404), "`Download request failed with status: 404 Not Found`");
  EXPECT_EQ(download_status_message(500), "`Download request failed with status: 500 Internal Server Error`");
  EXPECT_EQ(download_status_message(301), "`Download request failed with status: 301 Moved Permanently`");
  EXPECT_EQ(download_status_message(599), "`Download request failed with status: 599 <unknown status code>`");
}

// A package server on loopback and a key pair made by minisign.
class Download : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(signer_.ok()) << "minisign could not make a key pair"; }

  UpdateOffer offer_for(const std::string& url, const std::string& package, bool legacy = false) const {
    UpdateOffer offer;
    offer.download_url = url;
    offer.signature = signer_.sign(package, legacy);
    offer.public_key = signer_.public_key();
    offer.version = "1.0.3";
    return offer;
  }

  UpdateResult<platform::LargeBuffer> download(const UpdateOffer& offer) {
    return download_package(
        offer,
        [this](std::size_t length, std::optional<std::uint64_t> total) {
          chunks_.push_back(length);
          totals_.push_back(total);
        },
        [this] { ++finished_; });
  }

  static std::string ok_with_length(const std::string& body) {
    return CannedHttpPeer::response(200, "OK", "Content-Length: " + std::to_string(body.size()) + "\r\n");
  }

  testing::ScratchFolder scratch_;
  testing::MinisignSigner signer_{scratch_.path()};
  std::vector<std::size_t> chunks_;
  std::vector<std::optional<std::uint64_t>> totals_;
  int finished_ = 0;
};

std::string package_of(std::size_t size) {
  std::string package = "MZ";
  package.reserve(size);
  while (package.size() < size) package += static_cast<char>('a' + package.size() % 26);
  return package;
}

TEST_F(Download, VerifiedPackageComesBackWholeInOneReservedBuffer) {
  const auto package = package_of(5 * 1024 * 1024 + 17);
  CannedHttpPeer peer({ok_with_length(package), package.substr(0, 1000), package.substr(1000)});
  for (const bool legacy : {false, true}) {
    chunks_.clear();
    totals_.clear();
    const auto body = download(offer_for(peer.url(), package, legacy));
    ASSERT_TRUE(body) << body.error().message;
    EXPECT_EQ(std::string(body->bytes().begin(), body->bytes().end()), package);
    // Sized once from Content-Length (6 MiB), not grown by doubling (which would reach 8 MiB).
    EXPECT_EQ(body->capacity(), 6u * 1024 * 1024);
    EXPECT_EQ(std::accumulate(chunks_.begin(), chunks_.end(), std::size_t{0}), package.size());
    for (const auto& total : totals_) EXPECT_EQ(total, package.size());
  }
  EXPECT_EQ(finished_, 2);
  const auto request = peer.requests().at(0);
  EXPECT_NE(request.find("\r\nAccept: application/octet-stream\r\n"), std::string::npos) << request;
  EXPECT_NE(request.find("\r\nUser-Agent: "), std::string::npos) << request;
}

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

TEST_F(Download, BodyWithoutLengthGivesNoTotal) {
  const auto package = package_of(5000);
  CannedHttpPeer peer({CannedHttpPeer::response(200, "OK", ""), package});
  const auto body = download(offer_for(peer.url(), package));
  ASSERT_TRUE(body) << body.error().message;
  EXPECT_EQ(body->size(), package.size());
  for (const auto& total : totals_) EXPECT_EQ(total, std::nullopt);
}

struct RefusalCase {
  int status;
  std::string reason_sent;
  std::string message;
};

class DownloadRefused : public Download, public ::testing::WithParamInterface<RefusalCase> {};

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

TEST_F(Download, RefusalIsReportedBeforeAMalformedSignature) {
  CannedHttpPeer peer({CannedHttpPeer::response(404, "Not Found", "Content-Length: 0\r\n")});
  auto offer = offer_for(peer.url(), "MZ");
  offer.signature = "not base64 at all!";
  const auto body = download(offer);
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().message, "`Download request failed with status: 404 Not Found`");
}

TEST_F(Download, NoContentIsAcceptedAndThenFailsTheSignature) {
  CannedHttpPeer peer({CannedHttpPeer::response(204, "No Content", "")});
  const auto body = download(offer_for(peer.url(), "MZ package"));
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().message, "The signature verification failed");
  EXPECT_EQ(finished_, 1);
}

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

TEST_F(Download, BodyCutOffInTheMiddleFailsWithTheClientsMessage) {
  const auto package = package_of(50000);
  CannedHttpPeer peer({ok_with_length(package), package.substr(0, 20000)});
  const auto body = download(offer_for(peer.url(), package));
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().kind, UpdateErrorKind::Network);
  EXPECT_EQ(body.error().message, "error decoding response body");
  EXPECT_EQ(finished_, 0);
}

TEST_F(Download, UnreachableServerFailsWithTheClientsMessage) {
  std::string url;
  {
    CannedHttpPeer gone({});
    url = gone.url();
  }
  const auto body = download(offer_for(url, "MZ"));
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().message, "error sending request for url (" + url + ")");
}

}  // namespace
}  // namespace zelmo::update
