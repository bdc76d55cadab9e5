// The update check against real HTTPS servers on loopback (cpp-httplib over OpenSSL) with
// certificates made by openssl and signatures made by minisign, all at test time.

#include "update/http_client.hpp"
#include "update/signature.hpp"
#include "update/update_checker.hpp"
#include "update/update_state.hpp"
#include "update/base64.hpp"

#include "check_test_support.hpp"

#include <httplib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace zelmo::update {
namespace {

using json = nlohmann::json;
using check_testing::ScratchDir;

// A package download as the updater asks for one, with no time limit.
HttpRequest package_request(std::string url, std::string extra_ca_file) {
  HttpRequest request;
  request.url = std::move(url);
  // The Accept value is used only when the caller's own headers carry no Accept, as the
  // header-line cases at the end show.
  request.default_accept = "application/octet-stream";
  // The test CA is added on top of the system store. The certificate cases show that without it
  // the loopback servers are refused.
  request.extra_ca_file = std::move(extra_ca_file);
  return request;
}

// One HTTPS server on 127.0.0.1 with canned routes; counts requests per path and keeps the
// headers of the last one.
class TestServer {
 public:
  // SSLServer loads the certificate and key from files, and is_valid is false if they fail.
  // Binding here makes the port known before routes are added, but nothing is served until
  // start().
  TestServer(const std::filesystem::path& cert, const std::filesystem::path& key)
      : server_(cert.c_str(), key.c_str()) {
    EXPECT_TRUE(server_.is_valid());
    port_ = server_.bind_to_any_port("127.0.0.1");
  }
  // stop makes the listening call return, so the serving thread can be joined.
  ~TestServer() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // Paths are cpp-httplib regular expressions, which is why routes with literal dots elsewhere
  // escape them. An empty body sets no content, so the 204 route sends none.
  void route(const std::string& path, int status, std::string body, std::string type = "application/json") {
    server_.Get(path, [this, status, body = std::move(body), type = std::move(type)](const httplib::Request& request,
                                                                                    httplib::Response& response) {
      note(request);
      response.status = status;
      if (!body.empty()) response.set_content(body, type);
    });
  }
  // Serves whatever the file holds when the request comes.
  void route_file(const std::string& path, std::filesystem::path file) {
    // The file is read on each request, so a manifest rewritten by the release helper between
    // checks is served as it now stands.
    server_.Get(path, [this, file = std::move(file)](const httplib::Request& request, httplib::Response& response) {
      note(request);
      response.set_content(check_testing::read_file(file), "application/json");
    });
  }
  // Serves `body` with the Date header `date` (none when empty).
  void route_dated(const std::string& path, std::string body, std::string date) {
    server_.Get(path, [this, body = std::move(body), date = std::move(date)](const httplib::Request& request,
                                                                             httplib::Response& response) {
      note(request);
      // Leaving out the Date header lets the checker fall back to the till's clock alone.
      if (!date.empty()) response.set_header("Date", date);
      response.set_content(body, "application/json");
    });
  }
  void redirect(const std::string& path, const std::string& target) {
    server_.Get(path, [this, target](const httplib::Request& request, httplib::Response& response) {
      note(request);
      response.set_redirect(target, 302);
    });
  }
  // listen_after_bind blocks, so it runs on its own thread. The spin until is_running makes sure
  // the accept loop is up before any test request.
  void start() {
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }

  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  // Handlers run on server threads, so the counters and headers are read and written only under
  // the mutex.
  int hits(const std::string& path) const {
    std::scoped_lock lock(mutex_);
    const auto it = hits_.find(path);
    return it == hits_.end() ? 0 : it->second;
  }
  httplib::Headers last_headers() const {
    std::scoped_lock lock(mutex_);
    return last_headers_;
  }

 private:
  // Counts by the request's actual path, not the route pattern, and keeps only the latest
  // request's headers.
  void note(const httplib::Request& request) {
    std::scoped_lock lock(mutex_);
    ++hits_[request.path];
    last_headers_ = request.headers;
  }

  httplib::SSLServer server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, int> hits_;
  httplib::Headers last_headers_;
};

// A port that accepts connections (the kernel completes them) and never says a word.
class SilentPort {
 public:
  // The zeroed address leaves the port at 0, so the kernel picks a free one, which getsockname
  // reads back. Because of the listen backlog the kernel completes connections though nothing
  // calls accept. A TLS client then waits for a handshake reply that never comes.
  SilentPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd_, 8), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~SilentPort() { ::close(fd_); }
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/latest.json"; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class UpdateCheckTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<ScratchDir>();
    const auto& d = *dir_;
    const auto run = [&](const std::string& command) { return check_testing::run_quietly(command, d / "openssl.log"); };
    // P-256 keys, written unencrypted with -nodes, valid for two days.
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2";
    const std::string in = " -keyout '" + (d / "ca.key").string() + "' -out '" + (d / "ca.pem").string() + "'";
    ASSERT_TRUE(run("openssl req -x509" + ec + in + " -subj '/CN=Zelmo Test CA'"));
    ASSERT_TRUE(run("openssl req" + ec + " -keyout '" + (d / "server.key").string() + "' -out '" +
                    (d / "server.csr").string() + "' -subj '/CN=127.0.0.1'"));
    // The IP entry in the subject alternative names lets the client accept 127.0.0.1. The
    // localhost-only certificate below leaves that entry out.
    check_testing::write_file(d / "server.ext", "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n");
    ASSERT_TRUE(run("openssl x509 -req -days 2 -in '" + (d / "server.csr").string() + "' -CA '" +
                    (d / "ca.pem").string() + "' -CAkey '" + (d / "ca.key").string() + "' -CAcreateserial -out '" +
                    (d / "server.pem").string() + "' -extfile '" + (d / "server.ext").string() + "'"));
    // Issued by the trusted CA to "localhost" alone: right for that name, wrong for 127.0.0.1.
    ASSERT_TRUE(run("openssl req" + ec + " -keyout '" + (d / "named.key").string() + "' -out '" +
                    (d / "named.csr").string() + "' -subj '/CN=localhost'"));
    check_testing::write_file(d / "named.ext", "subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n");
    ASSERT_TRUE(run("openssl x509 -req -days 2 -in '" + (d / "named.csr").string() + "' -CA '" +
                    (d / "ca.pem").string() + "' -CAkey '" + (d / "ca.key").string() + "' -CAcreateserial -out '" +
                    (d / "named.pem").string() + "' -extfile '" + (d / "named.ext").string() + "'"));
    // Valid for the right address, but issued by nobody the checker trusts.
    ASSERT_TRUE(run("openssl req -x509" + ec + " -keyout '" + (d / "self.key").string() + "' -out '" +
                    (d / "self.pem").string() + "' -subj '/CN=127.0.0.1' -addext 'subjectAltName=IP:127.0.0.1'"));

    key_ = check_testing::make_minisign_key(d, "release");
    // The package is a fixed head and tail around 300 000 filler bytes. Its size is compared later
    // against the download's Content-Length.
    package_ = "MZ" + std::string(300000, '\x7A') + "zelmo 1.0.3";
    check_testing::write_file(d / "package.exe", package_);
    signature_ = check_testing::sign_with_minisign(key_, d / "package.exe", false);
  }
  static void TearDownTestSuite() { dir_.reset(); }

  // Each test gets its own server with the full set of routes. /loop redirects to itself. Each
  // /hop/N redirects to /hop/N-1 for N from 1 to 11 and /hop/0 holds a manifest, so /hop/10 needs
  // ten redirects and /hop/11 eleven.
  UpdateCheckTest() : server_(*dir_ / "server.pem", *dir_ / "server.key") {
    server_.route("/package.exe", 200, package_, "application/octet-stream");
    server_.route("/Zelmo POS-1\\.0\\.3\\.exe", 200, package_, "application/octet-stream");
    // The "v" prefix is accepted. The offer's version drops it while raw_json keeps it as served.
    server_.route("/newer.json", 200, manifest("v1.0.3").dump());
    // 1.0.2 is the running version, the one the user agent carries, so this manifest offers
    // nothing.
    server_.route("/same.json", 200, manifest("1.0.2").dump());
    server_.route("/older-other-platforms.json", 200,
                  json{{"version", "1.0.1"},
                       {"platforms", {{"linux-x86_64", {{"url", server_.url("/p")}, {"signature", "s"}}}}}}
                      .dump());
    // A version without a patch number fails version parsing, and the parser's message becomes the
    // check's error.
    server_.route("/bad-version.json", 200, manifest("1.0").dump());
    server_.route("/no-url.json", 200, json{{"version", "1.0.3"}}.dump());
    server_.route("/array.json", 200, "[1,2,3]");
    server_.route("/html", 200, "<!doctype html><title>Mantenimiento</title>", "text/html");
    // 100 000 nested arrays, which the check reports as a body-decoding error instead of parsing
    // them.
    server_.route("/deep.json", 200, std::string(100000, '[') + std::string(100000, ']'));
    server_.route("/no-content", 204, "");
    server_.route("/missing", 404, "no");
    server_.route("/broken", 500, "{}");
    server_.redirect("/loop", "/loop");
    for (int hop = 1; hop <= 11; ++hop) {
      server_.redirect("/hop/" + std::to_string(hop), "/hop/" + std::to_string(hop - 1));
    }
    server_.route("/hop/0", 200, manifest("1.0.3").dump());
    // The helper's outputs are served from files under release/, stable as latest.json and the
    // beta channel as latest-beta.json.
    for (const std::string name : {"latest.json", "latest.json.minisig", "latest-beta.json", "latest-beta.json.minisig"}) {
      server_.route_file("/release/" + name, *dir_ / "release" / name);
    }
    server_.start();

    configuration_ = config::make_shell_configuration();
    configuration_.updater.public_key = key_.public_key;
    configuration_.updater.extra_ca_file = (*dir_ / "ca.pem").string();
    // The target gives the platform key windows-x86_64-nsis, with windows-x86_64 as the fallback
    // named in the platform error.
    configuration_.target = {"windows", "x86_64", "nsis"};
    // Most cases here are about the manifest's own members and the endpoint walk, served
    // unsigned; the signed manifest has cases of its own below.
    configuration_.updater.manifest_signature_required = false;
    settings_.process_arguments = {"/opt/zelmo/zelmo-pos", "--mode=demo"};
    settings_.timeout_seconds = 15;
  }

  // Only the windows-x86_64-nsis entry points at the real package and carries its real signature.
  json manifest(const std::string& version) const {
    return json{{"version", version},
                {"notes", "Arreglos de impresión"},
                {"pub_date", "2026-12-16T10:00:00+01:00"},
                {"platforms",
                 {{"windows-x86_64-nsis", {{"url", server_.url("/package.exe")}, {"signature", signature_}}},
                  {"linux-x86_64", {{"url", server_.url("/other")}, {"signature", "x"}}}}}};
  }

  // A new checker is built for every call, so changes to configuration_ and settings_ made during
  // a test take effect. A build failure is returned through the same error type as a check
  // failure.
  UpdateResult<std::optional<UpdateOffer>> check(std::vector<std::string> endpoints) {
    configuration_.updater.endpoints = std::move(endpoints);
    auto checker = build_update_checker(configuration_, settings_, std::filesystem::path("/opt/zelmo/zelmo-pos"));
    if (!checker) return std::unexpected(checker.error());
    return check_for_update(*checker);
  }

  // "no update", "offer {version}" or the error's message.
  std::string outcome(std::vector<std::string> endpoints) {
    const auto result = check(std::move(endpoints));
    if (!result) return result.error().message;
    return *result ? "offer " + (*result)->version : "no update";
  }

  // Suite-wide values set once in SetUpTestSuite and shared by every test, including those of the
  // derived fleet suite.
  static inline std::unique_ptr<ScratchDir> dir_;
  static inline check_testing::MinisignKey key_;
  static inline std::string package_;
  static inline std::string signature_;

  TestServer server_;
  config::ShellConfiguration configuration_;
  CallerSettings settings_;
};

TEST_F(UpdateCheckTest, OfferCarriesTheReleaseAndTheSettings) {
  settings_.extra_headers = {{"X-Caja", "3"}};
  bool hook_ran = false;
  settings_.pre_exit_hook = [&hook_ran] { hook_ran = true; };
  // Installer arguments pass from the configuration into the offer unchanged.
  configuration_.updater.installer_args = {"/NCRC"};
  const auto result = check({server_.url("/newer.json")});
  ASSERT_TRUE(result) << result.error().message;
  ASSERT_TRUE(*result);
  const UpdateOffer& offer = **result;
  EXPECT_EQ(offer.version, "1.0.3");
  EXPECT_EQ(offer.current_version, "1.0.2");
  EXPECT_EQ(offer.date, "2026-12-16T10:00:00+01:00");
  EXPECT_EQ(offer.body, "Arreglos de impresión");
  EXPECT_EQ(offer.download_url, server_.url("/package.exe"));
  EXPECT_EQ(offer.signature, signature_);
  ASSERT_TRUE(offer.raw_json);
  EXPECT_EQ((*offer.raw_json)["version"], "v1.0.3");
  EXPECT_EQ(offer.extra_headers, settings_.extra_headers);
  EXPECT_EQ(offer.public_key, key_.public_key);
  // With no install mode configured, the offer carries Passive.
  EXPECT_EQ(offer.install_mode, config::WindowsInstallMode::Passive);
  EXPECT_EQ(offer.installer_args, std::vector<std::string>{"/NCRC"});
  EXPECT_EQ(offer.process_arguments, settings_.process_arguments);
  EXPECT_EQ(offer.product_name, "Zelmo POS");
  EXPECT_EQ(offer.extra_ca_file, configuration_.updater.extra_ca_file);
  ASSERT_TRUE(offer.pre_exit_hook);
  // Calling the offer's hook runs the lambda from the settings, so the hook is carried through and
  // not replaced.
  offer.pre_exit_hook();
  EXPECT_TRUE(hook_ran);

  // The offered package comes down through the same client and passes the signature check.
  std::vector<std::uint8_t> downloaded;
  // The download reuses the offer's CA file, headers and proxy, as the updater would. The chunk
  // handler appends each piece and asks to continue.
  HttpRequest request = package_request(offer.download_url, offer.extra_ca_file);
  request.extra_headers = offer.extra_headers;
  request.proxy = offer.proxy;
  const auto head = http_get(request, {nullptr, [&](std::span<const std::uint8_t> chunk) {
                                         downloaded.insert(downloaded.end(), chunk.begin(), chunk.end());
                                         return HttpFlow::Continue;
                                       }});
  ASSERT_TRUE(head) << head.error().message;
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->header("content-length"), std::to_string(package_.size()));
  // The bytes received must verify against the offer's signature and key, showing the package
  // arrives whole and unchanged.
  EXPECT_TRUE(verify_update_signature(downloaded, offer.signature, offer.public_key));
}

TEST_F(UpdateCheckTest, RequestHeaders) {
  settings_.extra_headers = {{"X-Caja", "3"}};
  ASSERT_EQ(outcome({server_.url("/newer.json")}), "offer 1.0.3");
  auto headers = server_.last_headers();
  EXPECT_EQ(headers.find("Accept")->second, "application/json");
  EXPECT_EQ(headers.find("X-Caja")->second, "3");
  EXPECT_EQ(headers.find("User-Agent")->second, updater_user_agent());
  // The user agent carries the running version, the same one the version decision compares
  // against.
  EXPECT_EQ(std::string(updater_user_agent()), "zelmo-updater/1.0.2");

  // An Accept header of the caller's goes out unchanged, and alone.
  settings_.extra_headers = {{"accept", "application/vnd.zelmo+json"}};
  ASSERT_EQ(outcome({server_.url("/newer.json")}), "offer 1.0.3");
  headers = server_.last_headers();
  // The server's header map compares names without case, so a count of one proves the default was
  // not sent alongside it.
  EXPECT_EQ(headers.count("Accept"), 1u);
  EXPECT_EQ(headers.find("Accept")->second, "application/vnd.zelmo+json");
}

TEST_F(UpdateCheckTest, VersionDecision) {
  EXPECT_EQ(outcome({server_.url("/newer.json")}), "offer 1.0.3");
  EXPECT_EQ(outcome({server_.url("/same.json")}), "no update");
  // The platform is looked up before the version decides.
  EXPECT_EQ(outcome({server_.url("/older-other-platforms.json")}),
            "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found in the "
            "response `platforms` object");
}

TEST_F(UpdateCheckTest, EndpointWalk) {
  // Port 1 on loopback, where nothing is expected to listen, so the connection is refused.
  const std::string unreachable = "https://127.0.0.1:1/latest.json";
  const std::string connection_error = "error sending request for url (" + unreachable + ")";
  struct Case {
    std::string name;
    std::vector<std::string> endpoints;
    std::string outcome;
  };
  // The cases trace the walk. Endpoints are tried in order, and the first usable manifest ends the
  // walk, with an offer or "no update". A refused manifest is remembered, and a later refusal
  // replaces it. A connection error outranks a 404 in either order. Non-2xx answers alone give the
  // generic message. At most ten redirects are followed, and a loop fails like a connection error.
  const std::vector<Case> cases = {
      {"invalid manifest, then a valid one: the first error is forgotten",
       {server_.url("/bad-version.json"), server_.url("/newer.json")}, "offer 1.0.3"},
      {"invalid manifest alone", {server_.url("/bad-version.json")},
       "unexpected end of input while parsing patch version number"},
      {"invalid manifest after a valid one is never asked", {server_.url("/same.json"), server_.url("/bad-version.json")},
       "no update"},
      {"two refusals: the later one is reported", {server_.url("/bad-version.json"), server_.url("/no-url.json")},
       "the `url` field was not set on the updater response"},
      {"manifest that is an array", {server_.url("/array.json")}, "invalid type: sequence, expected a manifest map"},
      {"unreachable, then 404: the connection error", {unreachable, server_.url("/missing")}, connection_error},
      {"404 then unreachable", {server_.url("/missing"), unreachable}, connection_error},
      {"unreachable, then a valid manifest", {unreachable, server_.url("/newer.json")}, "offer 1.0.3"},
      {"only non-2xx answers", {server_.url("/missing"), server_.url("/broken")},
       "Could not fetch a valid release JSON from the remote"},
      {"invalid manifest, then 404: the remembered error", {server_.url("/no-url.json"), server_.url("/missing")},
       "the `url` field was not set on the updater response"},
      {"ten redirects are followed", {server_.url("/hop/10")}, "offer 1.0.3"},
      {"the eleventh fails", {server_.url("/hop/11")}, "error sending request for url (" + server_.url("/hop/11") + ")"},
      {"redirect loop", {server_.url("/loop")}, "error sending request for url (" + server_.url("/loop") + ")"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.endpoints), c.outcome) << c.name;
}

TEST_F(UpdateCheckTest, AnswersThatEndTheWalkAtOnce) {
  // A 204 means "no update" and ends the walk. So does a body that cannot be decoded, though that
  // ends it with an error. In each of these cases the second endpoint is never asked.
  EXPECT_EQ(outcome({server_.url("/no-content"), server_.url("/newer.json")}), "no update");
  EXPECT_EQ(outcome({server_.url("/html"), server_.url("/newer.json")}), "error decoding response body");
  EXPECT_EQ(outcome({server_.url("/deep.json"), server_.url("/newer.json")}), "error decoding response body");
  // An address that stops parsing once filled in ends the check with the parser's message.
  configuration_.target.os = "win dows";
  EXPECT_EQ(outcome({"https://127.0.0.1:1/{{target}}", server_.url("/newer.json")}),
            "Bad path");
  // None of them reached the second endpoint.
  EXPECT_EQ(server_.hits("/newer.json"), 0);
  EXPECT_EQ(server_.hits("/no-content"), 1);
}

TEST_F(UpdateCheckTest, EveryHopOfTheManifestRequestIsHttps) {
  // A plain-http server on loopback holding a valid manifest, and an https one sending there.
  httplib::Server plain;
  std::atomic<int> plain_hits = 0;
  plain.Get("/latest.json", [&](const httplib::Request&, httplib::Response& response) {
    ++plain_hits;
    response.set_content(manifest("1.0.3").dump(), "application/json");
  });
  const int plain_port = plain.bind_to_any_port("127.0.0.1");
  std::thread plain_thread([&] { plain.listen_after_bind(); });
  while (!plain.is_running()) std::this_thread::yield();
  const std::string plain_url = "http://127.0.0.1:" + std::to_string(plain_port) + "/latest.json";
  TestServer hop(*dir_ / "server.pem", *dir_ / "server.key");
  hop.redirect("/to-plain", plain_url);
  hop.redirect("/to-https", server_.url("/newer.json"));
  hop.start();

  // The redirect to plain http fails the manifest request, and the plain server's count of zero
  // shows the hop was refused before any request reached it.
  EXPECT_EQ(outcome({hop.url("/to-plain")}), "error sending request for url (" + hop.url("/to-plain") + ")");
  EXPECT_EQ(plain_hits, 0);
  EXPECT_EQ(outcome({hop.url("/to-https")}), "offer 1.0.3");

  // A package download keeps following such a redirect: the signature protects the package.
  const HttpRequest download = package_request(hop.url("/to-plain"), configuration_.updater.extra_ca_file);
  const auto head = http_get(download, {nullptr, nullptr});
  ASSERT_TRUE(head) << head.error().message;
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(plain_hits, 1);

  // The plain server is stopped first so its listening thread returns and can be joined.
  plain.stop();
  plain_thread.join();
}

TEST_F(UpdateCheckTest, CertificatesAreVerified) {
  TestServer self_signed(*dir_ / "self.pem", *dir_ / "self.key");
  self_signed.route("/newer.json", 200, manifest("1.0.3").dump());
  self_signed.start();
  // The self-signed certificate fails the handshake, so the route's counter stays at zero.
  EXPECT_EQ(outcome({self_signed.url("/newer.json")}),
            "error sending request for url (" + self_signed.url("/newer.json") + ")");
  EXPECT_EQ(self_signed.hits("/newer.json"), 0);

  // Without the extra CA our own test server is a stranger too: the system store alone
  // does not vouch for it.
  configuration_.updater.extra_ca_file.clear();
  EXPECT_EQ(outcome({server_.url("/newer.json")}),
            "error sending request for url (" + server_.url("/newer.json") + ")");

  // A trusted certificate counts only for the names in it: one issued to "localhost" alone
  // is refused at 127.0.0.1 and accepted at "localhost", the same server either way.
  configuration_.updater.extra_ca_file = (*dir_ / "ca.pem").string();
  TestServer named(*dir_ / "named.pem", *dir_ / "named.key");
  named.route("/newer.json", 200, manifest("1.0.3").dump());
  named.start();
  EXPECT_EQ(outcome({named.url("/newer.json")}), "error sending request for url (" + named.url("/newer.json") + ")");
  EXPECT_EQ(named.hits("/newer.json"), 0);
  std::string by_name = named.url("/newer.json");
  by_name.replace(by_name.find("127.0.0.1"), 9, "localhost");
  EXPECT_EQ(outcome({by_name}), "offer 1.0.3");
  EXPECT_EQ(named.hits("/newer.json"), 1);
}

TEST_F(UpdateCheckTest, RefusedBeforeAnyRequest) {
  // A non-https endpoint is refused while the checker is built, before any connection.
  EXPECT_EQ(outcome({"http://127.0.0.1:1/latest.json"}),
            "The configured updater endpoint must use a secure protocol like `https`.");
  // A header that would split the request ends the check as a client set-up failure.
  settings_.extra_headers = {{"X-Caja", "3\r\nX-Injected: 1"}};
  // The CR LF in the value fails header building. Neither endpoint is hit, as the counts below
  // confirm.
  EXPECT_EQ(outcome({server_.url("/newer.json"), server_.url("/same.json")}), "builder error");
  EXPECT_EQ(server_.hits("/newer.json") + server_.hits("/same.json"), 0);
}

TEST_F(UpdateCheckTest, ReleaseHelperOutputIsAccepted) {
  // The helper writes a signature beside the manifest, so these checks require and verify it.
  configuration_.updater.manifest_signature_required = true;
  const auto& d = *dir_;
  struct Case {
    std::string url;           // as given to the helper
    std::string download_url;  // as the offer carries it; empty: the helper refuses the URL
  };
  // A URL with a space is percent-encoded by the helper. The server's route matches the decoded
  // path. A space inside the host makes the helper refuse.
  const Case cases[] = {
      {server_.url("/package.exe"), server_.url("/package.exe")},
      // A file name with a space: percent-encoded, so the shell accepts the manifest and the
      // server still finds the file by its name.
      {server_.url("/Zelmo POS-1.0.3.exe"), server_.url("/Zelmo%20POS-1.0.3.exe")},
      {"https://127.0.0.1 /package.exe", ""},
  };
  for (const auto& c : cases) {
    // Removing the old manifest first means a refused run cannot leave an earlier output that
    // looks like its own.
    std::filesystem::remove(d / "release" / "latest.json");
    const std::string command = std::string("'") + ZELMO_SOURCE_DIR + "/tools/release/make_update_manifest.py'" +
                                " --package '" + (d / "package.exe").string() + "' --secret-key '" +
                                key_.secret_file.string() + "' --version 1.0.3 --url '" + c.url +
                                "' --platform windows-x86_64-nsis --notes 'Notas de la versión' --output '" +
                                (d / "release").string() + "'";
    if (c.download_url.empty()) {
      // Standard input comes from /dev/null so the helper cannot wait on a prompt, and all output
      // goes to the log.
      const std::string quiet = command + " </dev/null >'" + (d / "release.log").string() + "' 2>&1";
      EXPECT_NE(std::system(quiet.c_str()), 0) << c.url;
      EXPECT_FALSE(std::filesystem::exists(d / "release" / "latest.json")) << c.url;
      continue;
    }
    ASSERT_TRUE(check_testing::run_quietly(command, d / "release.log"));
    const auto result = check({server_.url("/release/latest.json")});
    ASSERT_TRUE(result) << c.url << ": " << result.error().message;
    ASSERT_TRUE(*result);
    EXPECT_EQ((*result)->body, "Notas de la versión");
    // The offer carries the URL exactly as the helper wrote it, percent-encoding included.
    EXPECT_EQ((*result)->download_url, c.download_url);
    std::string downloaded;
    const HttpRequest request = package_request((*result)->download_url, (*result)->extra_ca_file);
    const auto head = http_get(request, {nullptr, [&](std::span<const std::uint8_t> chunk) {
                                           downloaded.append(chunk.begin(), chunk.end());
                                           return HttpFlow::Continue;
                                         }});
    ASSERT_TRUE(head) << head.error().message;
    EXPECT_EQ(head->status, 200) << c.url;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(downloaded.data());
    EXPECT_TRUE(verify_update_signature({bytes, downloaded.size()}, (*result)->signature, key_.public_key)) << c.url;
  }
}

// A fleet manifest: signed beside it by the release key (or another key), with the till's
// clock, rollout group and highest sequence set for each case.
class FleetCheckTest : public UpdateCheckTest {
 protected:
  // OtherBytes signs a file with one extra space while the server sends the body without it, so
  // the signature is valid but for different bytes.
  enum class Signed { ByReleaseKey, ByOtherKey, OtherBytes, Not };

  // The base suite set-up has to run first, because the other key is made in its scratch
  // directory.
  static void SetUpTestSuite() {
    UpdateCheckTest::SetUpTestSuite();
    other_key_ = check_testing::make_minisign_key(*dir_, "other");
  }

  // Every fleet check requires the manifest signature. The till's clock is fixed at noon, and
  // notes are collected instead of logged.
  FleetCheckTest() {
    configuration_.updater.manifest_signature_required = true;
    settings_.fleet.clock = [] { return NOON; };
    settings_.fleet.note = [this](const std::string& line) { notes_.push_back(line); };
  }

  // Serves `manifest` at /fleet/{n}.json and its signature beside it; gives the URL.
  std::string publish(const json& manifest, Signed how, const std::string& date = "") {
    const std::string name = "fleet-" + std::to_string(++published_) + ".json";
    const std::string body = manifest.dump();
    check_testing::write_file(*dir_ / name, how == Signed::OtherBytes ? body + " " : body);
    server_.route_dated("/" + name, body, date);
    if (how != Signed::Not) {
      const auto& key = how == Signed::ByOtherKey ? other_key_ : key_;
      const std::string signature = check_testing::sign_with_minisign(key, *dir_ / name, false, "manifest");
      std::string file;
      // The signing helper returns base64. Decoding it gives the signature file served beside the
      // manifest, and a failed decode serves an empty file.
      const auto decoded = decode_base64(signature);
      if (decoded) file.assign(decoded->begin(), decoded->end());
      // The dot before minisig is escaped because route paths are regular expressions.
      server_.route("/" + name + "\\.minisig", 200, file, "text/plain");
    }
    return server_.url("/" + name);
  }

  json release(std::uint64_t sequence) const {
    json manifest = this->manifest("1.0.3");
    manifest["sequence"] = sequence;
    return manifest;
  }

  // A fresh state folder holding `group` and `highest` (none: no file).
  void fresh_state(std::optional<int> group, std::optional<std::uint64_t> highest) {
    state_ = std::make_unique<ScratchDir>();
    settings_.fleet.state_folder = *state_ / "updater";
    std::filesystem::create_directories(*state_ / "updater");
    if (group) check_testing::write_file(*state_ / "updater" / ROLLOUT_GROUP_FILE, std::to_string(*group) + "\n");
    if (highest) check_testing::write_file(*state_ / "updater" / HIGHEST_SEQUENCE_FILE, std::to_string(*highest));
  }

  UpdateState state() const { return UpdateState(*settings_.fleet.state_folder); }

  // All expiry times and rollout starts in the fleet cases are set around this fixed noon UTC.
  static inline const std::chrono::sys_seconds NOON =
      std::chrono::sys_days(std::chrono::year(2026) / std::chrono::December / 16) + std::chrono::hours(12);
  static inline check_testing::MinisignKey other_key_;
  int published_ = 0;
  std::unique_ptr<ScratchDir> state_;
  std::vector<std::string> notes_;
};

TEST_F(FleetCheckTest, SignedManifestGuards) {
  using namespace std::chrono_literals;
  const std::string at_noon = "Wed, 16 Dec 2026 12:00:00 GMT";
  const std::string years_before = "Sat, 16 Dec 2023 12:00:00 GMT";
  struct Case {
    const char* what;
    json manifest;
    Signed how;
    std::string date;
    std::optional<std::chrono::sys_seconds> till_clock;  // none: noon
    std::string outcome;  // "offer 1.0.3" or the start of the refusal
    std::optional<std::uint64_t> highest_after;
  };
  json expired = release(6);
  expired["expires"] = "2026-12-16T11:00:00Z";
  json fresh = release(6);
  // 13:00 at +01:00 is noon UTC, the till's own time. The case below shows an expiry equal to now
  // counts as expired.
  fresh["expires"] = "2026-12-16T13:00:00+01:00";  // noon UTC: expired at noon exactly
  json later = release(6);
  later["expires"] = "2026-12-16T12:00:01Z";
  json unnumbered = manifest("1.0.3");
  // Every case starts from group 7 and highest sequence 5. Sequence 6 raises the stored value to
  // 6. Sequence 5 is accepted but leaves 5. Every refusal, including lower or missing sequences,
  // leaves 5 untouched.
  const Case cases[] = {
      {"signed, higher sequence", release(6), Signed::ByReleaseKey, "", std::nullopt, "offer 1.0.3", 6},
      {"signed, same sequence again", release(5), Signed::ByReleaseKey, "", std::nullopt, "offer 1.0.3", 5},
      {"signed, expires after now", later, Signed::ByReleaseKey, "", std::nullopt, "offer 1.0.3", 6},
      {"no signature", release(6), Signed::Not, "", std::nullopt, "The manifest is not signed: its signature ", 5},
      {"signature of other bytes", release(6), Signed::OtherBytes, "", std::nullopt,
       "The manifest's signature is not valid: The signature verification failed", 5},
      {"signed by an untrusted key", release(6), Signed::ByOtherKey, "", std::nullopt,
       "The manifest's signature is not valid: The signature was created with a different key than the one provided", 5},
      {"expired", expired, Signed::ByReleaseKey, "", std::nullopt,
       "The manifest expired at 2026-12-16T11:00:00Z (this till's clock reads 2026-12-16T12:00:00Z)", 5},
      {"expired at this very second", fresh, Signed::ByReleaseKey, at_noon, std::nullopt, "The manifest expired at ", 5},
      {"expired, served by a stale mirror with today's date", expired, Signed::ByReleaseKey, at_noon, std::nullopt,
       "The manifest expired at ", 5},
      {"expired by a till clock three years ahead, fresh by the server's", later, Signed::ByReleaseKey, years_before,
       NOON + 3 * 8766h, "offer 1.0.3", 6},
      {"lower sequence: a replayed older manifest", release(4), Signed::ByReleaseKey, "", std::nullopt,
       "The manifest's sequence 4 is lower than 5, accepted before: an older manifest is refused", 5},
      {"no sequence after one was accepted", unnumbered, Signed::ByReleaseKey, "", std::nullopt,
       "The manifest has no sequence, but sequence 5 was accepted before: an older manifest is refused", 5},
  };
  std::vector<std::string> all_notes;
  for (const Case& c : cases) {
    fresh_state(7, 5);
    notes_.clear();
    const auto till = c.till_clock.value_or(NOON);
    settings_.fleet.clock = [till] { return till; };
    const std::string url = publish(c.manifest, c.how, c.date);
    const auto result = check({url});
    const std::string got = result ? (*result ? "offer " + (*result)->version : "no update") : result.error().message;
    // Refusal messages are compared by prefix, because some carry details that vary by case.
    EXPECT_TRUE(got.starts_with(c.outcome)) << c.what << ": " << got;
    if (!result) {
      EXPECT_EQ(result.error().kind, UpdateErrorKind::ManifestRefused) << c.what;
    }
    EXPECT_EQ(state().highest_sequence(), c.highest_after) << c.what;
    // Every check is written down, refusals included.
    ASSERT_TRUE(state().last_check()) << c.what;
    EXPECT_EQ(state().last_check()->result, result ? "ofrecida 1.0.3" : "error: " + got) << c.what;
    // Only the case with a till clock set away from the server's date produces a note.
    EXPECT_EQ(notes_.size(), c.till_clock ? 1U : 0U) << c.what;
    all_notes.insert(all_notes.end(), notes_.begin(), notes_.end());
  }
  ASSERT_EQ(all_notes.size(), 1U);
  EXPECT_TRUE(all_notes[0].starts_with("[updater] el reloj de esta caja va 2191 d")) << all_notes[0];
  EXPECT_NE(all_notes[0].find(" adelantado "), std::string::npos) << all_notes[0];
}

// With signatures off, the .minisig file is never fetched. The expiry and the sequence are ignored
// too: sequence 1 below the stored 5 is still offered, and the stored value stays 5.
TEST_F(FleetCheckTest, WithSignaturesOffTheUnsignedManifestIsReadAsItIs) {
  configuration_.updater.manifest_signature_required = false;
  fresh_state(7, 5);
  json manifest = release(1);
  manifest["expires"] = "2020-01-01T00:00:00Z";
  // Signed, but nothing asks: neither the signature nor the members it would guard.
  const std::string url = publish(manifest, Signed::ByReleaseKey);
  EXPECT_EQ(outcome({url}), "offer 1.0.3");
  EXPECT_EQ(server_.hits("/fleet-1.json.minisig"), 0);
  EXPECT_EQ(state().highest_sequence(), 5U);
}

TEST_F(FleetCheckTest, KeyRotation) {
  const std::string a = key_.public_key;
  const std::string b = other_key_.public_key;
  struct Case {
    std::string trusted;
    Signed how;
    bool offered;
  };
  // The trusted value is a comma-separated list, and a manifest signed by any listed key is
  // accepted. A key missing from the list is refused whichever key signed.
  const Case cases[] = {
      {a + "," + b, Signed::ByReleaseKey, true},  // release N trusts both, signed with A
      {a + "," + b, Signed::ByOtherKey, true},
      {b, Signed::ByOtherKey, true},             // release N+1 trusts B only
      {b, Signed::ByReleaseKey, false},
      {a, Signed::ByOtherKey, false},            // a till still on A alone refuses B's
  };
  for (const Case& c : cases) {
    fresh_state(7, std::nullopt);
    configuration_.updater.public_key = c.trusted;
    const std::string url = publish(release(10), c.how);
    const auto result = check({url});
    EXPECT_EQ(result && *result, c.offered) << (result ? "" : result.error().message);
  }
  // The package's own signature (by A) is checked against the same keys.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(package_.data());
  // The order of keys in the list makes no difference to verification.
  EXPECT_TRUE(verify_update_signature({bytes, package_.size()}, signature_, b + "," + a));
  EXPECT_EQ(verify_update_signature({bytes, package_.size()}, signature_, b).error().message,
            "The signature was created with a different key than the one provided");
  // A key list with a bad entry is refused as a whole, not once the good key is retired.
  EXPECT_FALSE(verify_update_signature({bytes, package_.size()}, signature_, a + ",QUJD"));
}

TEST_F(FleetCheckTest, RolloutPinAndChannelDecideWhatIsOffered) {
  struct Case {
    const char* what;
    json extra;  // members added to the release
    int group;
    std::string prefix;
    bool offered;
  };
  // The cases trace the rollout rule. The release is offered when the group is below the
  // percentage: group 30 is in at 31 and out at 30. Critical skips the stages but not a stop at 0.
  // Three of ten growing hours give 30 %, so group 29 is in and 30 out. A rollout not yet started
  // offers nothing. The version prefix must match the offered version.
  const Case cases[] = {
      {"no rollout", json::object(), 99, "", true},
      {"inside the percentage", {{"rollout", {{"percent", 31}}}}, 30, "", true},
      {"outside the percentage", {{"rollout", {{"percent", 30}}}}, 30, "", false},
      {"stopped", {{"rollout", {{"percent", 0}}}}, 0, "", false},
      {"critical skips the stages", {{"rollout", {{"percent", 1}}}, {"critical", true}}, 99, "", true},
      {"critical but stopped", {{"rollout", {{"percent", 0}}}, {"critical", true}}, 0, "", false},
      {"growing, 3 of 10 hours gone", {{"rollout", {{"start", "2026-12-16T09:00:00Z"}, {"hours", 10}}}}, 29, "", true},
      {"growing, group just outside", {{"rollout", {{"start", "2026-12-16T09:00:00Z"}, {"hours", 10}}}}, 30, "", false},
      {"growing, not started", {{"rollout", {{"start", "2026-12-16T13:00:00Z"}, {"hours", 1}}}}, 0, "", false},
      {"pinned to this line", json::object(), 99, "1.0.", true},
      {"pinned to another line", json::object(), 0, "1.1.", false},
  };
  // Each case publishes a higher sequence, so no case is refused as a replay and the stored value
  // tracks the latest one.
  std::uint64_t sequence = 20;
  for (const Case& c : cases) {
    fresh_state(c.group, std::nullopt);
    settings_.fleet.version_prefix = c.prefix;
    json manifest = release(++sequence);
    manifest.update(c.extra);
    const std::string got = outcome({publish(manifest, Signed::ByReleaseKey)});
    EXPECT_EQ(got, c.offered ? "offer 1.0.3" : "no update") << c.what;
    // The group is the one kept, and the sequence counts even when nothing is offered.
    EXPECT_EQ(state().rollout_group(), c.group) << c.what;
    EXPECT_EQ(state().highest_sequence(), sequence) << c.what;
  }
  // A till with no group yet draws one at its first check and keeps it.
  settings_.fleet.version_prefix.clear();
  fresh_state(std::nullopt, std::nullopt);
  EXPECT_EQ(outcome({publish(release(99), Signed::ByReleaseKey)}), "offer 1.0.3");
  // A till with no group file draws a group at its first check and writes it, so a value is
  // present afterwards.
  EXPECT_TRUE(state().rollout_group());
}

TEST_F(FleetCheckTest, ReleaseHelperFleetOptionsAreAccepted) {
  const auto& d = *dir_;
  const std::string helper = std::string("'") + ZELMO_SOURCE_DIR + "/tools/release/make_update_manifest.py'";
  const std::string output = (d / "release").string();
  const std::string publish_command = helper + " --package '" + (d / "package.exe").string() + "' --secret-key '" +
                                      key_.secret_file.string() + "' --version 1.0.3 --url '" +
                                      server_.url("/package.exe") + "' --platform windows-x86_64-nsis --output '" +
                                      output + "'";
  const std::string republish_command = helper + " --manifest-only --secret-key '" + key_.secret_file.string() +
                                        "' --output '" + output + "'";
  struct Step {
    const char* what;
    std::string command;
    std::string channel;
    int group;
    const char* outcome;
  };
  // A step with no command reuses the manifest already published and changes only the group or
  // channel. The stable manifest published before the loop has no rollout, so group 50 is still
  // offered on stable.
  const Step steps[] = {
      {"on beta at 50 %, inside", publish_command + " --channel beta --rollout 50", "beta", 49, "offer 1.0.3"},
      {"on beta at 50 %, outside", "", "beta", 50, "no update"},
      {"stable is another manifest, still the old one", "", "stable", 50, "offer 1.0.3"},
      {"beta made critical", republish_command + " --channel beta --critical", "beta", 99, "offer 1.0.3"},
      {"beta stopped", republish_command + " --channel beta --rollout 0", "beta", 0, "no update"},
      {"growing over 48 h from long ago", publish_command + " --channel beta --rollout 48h@2026-01-01T00:00:00Z",
       "beta", 99, "offer 1.0.3"},
      {"growing over 48 h from now (the till's clock is noon of the day)", publish_command +
       " --channel beta --rollout 48h@2026-12-16T12:00:00Z", "beta", 0, "no update"},
      {"expired", publish_command + " --channel beta --expires 2026-12-16T11:59:59Z", "beta", 0,
       "The manifest expired at 2026-12-16T11:59:59Z"},
      {"expires later", publish_command + " --channel beta --expires 2026-12-17T00:00:00+01:00", "beta", 0,
       "offer 1.0.3"},
  };
  // Manifests left by the earlier helper test are removed, so every step sees only what this test
  // published.
  std::filesystem::remove_all(d / "release");
  fresh_state(0, std::nullopt);
  ASSERT_TRUE(check_testing::run_quietly(publish_command, d / "release.log"));  // stable
  for (const Step& step : steps) {
    if (!step.command.empty()) {
      ASSERT_TRUE(check_testing::run_quietly(step.command, d / "release.log")) << step.what;
    }
    // The group file is rewritten before each check, so the stored group is exactly the step's.
    check_testing::write_file(*settings_.fleet.state_folder / ROLLOUT_GROUP_FILE, std::to_string(step.group));
    settings_.fleet.channel = step.channel;
    EXPECT_TRUE(outcome({server_.url("/release/latest.json")}).starts_with(step.outcome)) << step.what;
  }

  // Refused options leave no manifest behind.
  std::filesystem::remove_all(d / "release");
  // Each refused option must exit non-zero and leave no manifest, checked after each run.
  for (const std::string bad : {" --rollout 101", " --rollout 5d", " --expires tomorrow", " --channel Beta",
                                " --rollout 48h@2026-13-01T00:00:00Z"}) {
    const std::string quiet = publish_command + bad + " </dev/null >'" + (d / "release.log").string() + "' 2>&1";
    EXPECT_NE(std::system(quiet.c_str()), 0) << bad;
    EXPECT_FALSE(std::filesystem::exists(d / "release" / "latest.json")) << bad;
  }
  // --manifest-only together with --version is refused.
  const std::string orphan = republish_command + " --version 1.0.3 </dev/null >'" + (d / "release.log").string() + "' 2>&1";
  EXPECT_NE(std::system(orphan.c_str()), 0);
}

// The one slow test: a server that accepts the connection and never answers. The manifest
// request's own time limit (15 s) ends the check.
TEST_F(UpdateCheckTest, ServerThatNeverAnswers) {
  // The 15 s limit comes from settings_.timeout_seconds. Until then, the TLS handshake waits on a
  // port that never replies.
  SilentPort silent;
  EXPECT_EQ(outcome({silent.url()}), "error sending request for url (" + silent.url() + ")");
}

}  // namespace
}  // namespace zelmo::update

namespace zelmo::update {
namespace {

// Sets (or, given nullptr, removes) an environment variable for one scope.
class ScopedEnv {
 public:
  // The previous value is saved before changing anything, so the destructor can put it back or
  // remove the variable if there was none.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the object. Every use here passes a string
  // literal.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(HttpClientProxy, UpperCaseHttpProxyAndNoProxyAreHonoured) {
  // A forward proxy on loopback: it sees the absolute address and answers for the origin.
  httplib::Server proxy;
  std::mutex mutex;
  std::vector<std::string> targets;
  // The pattern catches every path. A forward-proxy request carries the absolute URL as its
  // target, which is what gets recorded.
  proxy.Get(".*", [&](const httplib::Request& request, httplib::Response& response) {
    std::scoped_lock lock(mutex);
    targets.push_back(request.target);
    response.set_content("via proxy", "text/plain");
  });
  const int port = proxy.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { proxy.listen_after_bind(); });
  while (!proxy.is_running()) std::this_thread::yield();

  // The lowercase variable is removed, so only the uppercase HTTP_PROXY can send the request
  // through the proxy.
  ScopedEnv no_lower("http_proxy", nullptr);
  ScopedEnv upper("HTTP_PROXY", ("http://127.0.0.1:" + std::to_string(port)).c_str());
  // A name under .invalid never resolves, so any answer at all proves the request went through the
  // proxy.
  const std::string url = "http://zelmo-updates.invalid/descargas/paquete.exe";
  std::string body;
  HttpHandlers collect{nullptr, [&](std::span<const std::uint8_t> chunk) {
                         body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
                         return HttpFlow::Continue;
                       }};
  const auto head = http_get(package_request(url, ""), collect);
  ASSERT_TRUE(head) << head.error().message;
  EXPECT_EQ(body, "via proxy");
  {
    std::scoped_lock lock(mutex);
    EXPECT_EQ(targets, std::vector<std::string>{url});
  }

  // NO_PROXY names the host, so the request goes direct. Resolution fails and the error carries
  // the original URL.
  ScopedEnv no_proxy("NO_PROXY", "zelmo-updates.invalid");
  HttpRequest direct_request;
  direct_request.url = url;
  direct_request.timeout = std::chrono::seconds(15);
  const auto direct = http_get(direct_request, collect);
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().message, "error sending request for url (" + url + ")");
  proxy.stop();
  serving.join();
}

}  // namespace
}  // namespace zelmo::update

namespace zelmo::update {
namespace {

TEST(HttpClientHeaders, LinesSentAndHeadersRefused) {
  struct Case {
    HeaderList extra;
    std::vector<std::string> lines;  // empty: refused with "builder error"
  };
  // Extra headers come first, in their order, and the default Accept follows only when none of
  // them is named Accept in any case. An empty value is sent as the name followed by a semicolon.
  // CR LF or NUL in a value, and a name with a space, a colon or no characters, refuse the whole
  // list.
  const Case cases[] = {
      {{}, {"Accept: application/json"}},
      {{{"X-Caja", "3"}}, {"X-Caja: 3", "Accept: application/json"}},
      {{{"ACCEPT", "*/*"}}, {"ACCEPT: */*"}},
      {{{"X-Empty", ""}}, {"X-Empty;", "Accept: application/json"}},  // sent empty, not removed
      {{{"X-Bad", "a\r\nInjected: yes"}}, {}},
      {{{"X-Bad", std::string("a\0b", 3)}}, {}},
      {{{"Bad Name", "v"}}, {}},
      {{{"Bad:Name", "v"}}, {}},
      {{{"", "v"}}, {}},
  };
  for (const auto& c : cases) {
    const auto lines = request_header_lines(c.extra, "application/json");
    if (c.lines.empty()) {
      ASSERT_FALSE(lines) << (c.extra.empty() ? "" : c.extra[0].first);
      EXPECT_EQ(lines.error().message, "builder error");
    } else {
      ASSERT_TRUE(lines);
      EXPECT_EQ(*lines, c.lines);
    }
  }
}

}  // namespace
}  // namespace zelmo::update
