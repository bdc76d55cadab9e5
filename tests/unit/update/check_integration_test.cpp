// The update check against real HTTPS servers on loopback (cpp-httplib over OpenSSL) with
// certificates made by openssl and signatures made by minisign, all at test time.

#include "update/http_client.hpp"
#include "update/signature.hpp"
#include "update/update_checker.hpp"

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
  request.default_accept = "application/octet-stream";
  request.extra_ca_file = std::move(extra_ca_file);
  return request;
}

// One HTTPS server on 127.0.0.1 with canned routes; counts requests per path and keeps the
// headers of the last one.
class TestServer {
 public:
  TestServer(const std::filesystem::path& cert, const std::filesystem::path& key)
      : server_(cert.c_str(), key.c_str()) {
    EXPECT_TRUE(server_.is_valid());
    port_ = server_.bind_to_any_port("127.0.0.1");
  }
  ~TestServer() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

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
    server_.Get(path, [this, file = std::move(file)](const httplib::Request& request, httplib::Response& response) {
      note(request);
      response.set_content(check_testing::read_file(file), "application/json");
    });
  }
  void redirect(const std::string& path, const std::string& target) {
    server_.Get(path, [this, target](const httplib::Request& request, httplib::Response& response) {
      note(request);
      response.set_redirect(target, 302);
    });
  }
  void start() {
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }

  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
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
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2";
    const std::string in = " -keyout '" + (d / "ca.key").string() + "' -out '" + (d / "ca.pem").string() + "'";
    ASSERT_TRUE(run("openssl req -x509" + ec + in + " -subj '/CN=Zelmo Test CA'"));
    ASSERT_TRUE(run("openssl req" + ec + " -keyout '" + (d / "server.key").string() + "' -out '" +
                    (d / "server.csr").string() + "' -subj '/CN=127.0.0.1'"));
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
    package_ = "MZ" + std::string(300000, '\x7A') + "zelmo 1.0.3";
    check_testing::write_file(d / "package.exe", package_);
    signature_ = check_testing::sign_with_minisign(key_, d / "package.exe", false);
  }
  static void TearDownTestSuite() { dir_.reset(); }

  UpdateCheckTest() : server_(*dir_ / "server.pem", *dir_ / "server.key") {
    server_.route("/package.exe", 200, package_, "application/octet-stream");
    server_.route("/Zelmo POS-1\\.0\\.3\\.exe", 200, package_, "application/octet-stream");
    server_.route("/newer.json", 200, manifest("v1.0.3").dump());
    server_.route("/same.json", 200, manifest("1.0.2").dump());
    server_.route("/older-other-platforms.json", 200,
                  json{{"version", "1.0.1"},
                       {"platforms", {{"linux-x86_64", {{"url", server_.url("/p")}, {"signature", "s"}}}}}}
                      .dump());
    server_.route("/bad-version.json", 200, manifest("1.0").dump());
    server_.route("/no-url.json", 200, json{{"version", "1.0.3"}}.dump());
    server_.route("/array.json", 200, "[1,2,3]");
    server_.route("/html", 200, "<!doctype html><title>Mantenimiento</title>", "text/html");
    server_.route("/deep.json", 200, std::string(100000, '[') + std::string(100000, ']'));
    server_.route("/no-content", 204, "");
    server_.route("/missing", 404, "no");
    server_.route("/broken", 500, "{}");
    server_.redirect("/loop", "/loop");
    for (int hop = 1; hop <= 11; ++hop) {
      server_.redirect("/hop/" + std::to_string(hop), "/hop/" + std::to_string(hop - 1));
    }
    server_.route("/hop/0", 200, manifest("1.0.3").dump());
    server_.route_file("/release/latest.json", *dir_ / "release" / "latest.json");
    server_.start();

    configuration_ = config::make_shell_configuration();
    configuration_.updater.public_key = key_.public_key;
    configuration_.updater.extra_ca_file = (*dir_ / "ca.pem").string();
    configuration_.target = {"windows", "x86_64", "nsis"};
    settings_.process_arguments = {"/opt/zelmo/zelmo-pos", "--mode=demo"};
    settings_.timeout_seconds = 15;
  }

  json manifest(const std::string& version) const {
    return json{{"version", version},
                {"notes", "Arreglos de impresión"},
                {"pub_date", "2026-12-16T10:00:00+01:00"},
                {"platforms",
                 {{"windows-x86_64-nsis", {{"url", server_.url("/package.exe")}, {"signature", signature_}}},
                  {"linux-x86_64", {{"url", server_.url("/other")}, {"signature", "x"}}}}}};
  }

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
  EXPECT_EQ(offer.install_mode, config::WindowsInstallMode::Passive);
  EXPECT_EQ(offer.installer_args, std::vector<std::string>{"/NCRC"});
  EXPECT_EQ(offer.process_arguments, settings_.process_arguments);
  EXPECT_EQ(offer.product_name, "Zelmo POS");
  EXPECT_EQ(offer.extra_ca_file, configuration_.updater.extra_ca_file);
  ASSERT_TRUE(offer.pre_exit_hook);
  offer.pre_exit_hook();
  EXPECT_TRUE(hook_ran);

  // The offered package comes down through the same client and passes the signature check.
  std::vector<std::uint8_t> downloaded;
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
  EXPECT_TRUE(verify_update_signature(downloaded, offer.signature, offer.public_key));
}

TEST_F(UpdateCheckTest, RequestHeaders) {
  settings_.extra_headers = {{"X-Caja", "3"}};
  ASSERT_EQ(outcome({server_.url("/newer.json")}), "offer 1.0.3");
  auto headers = server_.last_headers();
  EXPECT_EQ(headers.find("Accept")->second, "application/json");
  EXPECT_EQ(headers.find("X-Caja")->second, "3");
  EXPECT_EQ(headers.find("User-Agent")->second, updater_user_agent());
  EXPECT_EQ(std::string(updater_user_agent()), "zelmo-updater/1.0.2");

  // An Accept header of the caller's goes out unchanged, and alone.
  settings_.extra_headers = {{"accept", "application/vnd.zelmo+json"}};
  ASSERT_EQ(outcome({server_.url("/newer.json")}), "offer 1.0.3");
  headers = server_.last_headers();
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
  const std::string unreachable = "https://127.0.0.1:1/latest.json";
  const std::string connection_error = "error sending request for url (" + unreachable + ")";
  struct Case {
    std::string name;
    std::vector<std::string> endpoints;
    std::string outcome;
  };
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

  EXPECT_EQ(outcome({hop.url("/to-plain")}), "error sending request for url (" + hop.url("/to-plain") + ")");
  EXPECT_EQ(plain_hits, 0);
  EXPECT_EQ(outcome({hop.url("/to-https")}), "offer 1.0.3");

  // A package download keeps following such a redirect: the signature protects the package.
  const HttpRequest download = package_request(hop.url("/to-plain"), configuration_.updater.extra_ca_file);
  const auto head = http_get(download, {nullptr, nullptr});
  ASSERT_TRUE(head) << head.error().message;
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(plain_hits, 1);

  plain.stop();
  plain_thread.join();
}

TEST_F(UpdateCheckTest, CertificatesAreVerified) {
  TestServer self_signed(*dir_ / "self.pem", *dir_ / "self.key");
  self_signed.route("/newer.json", 200, manifest("1.0.3").dump());
  self_signed.start();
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
  EXPECT_EQ(outcome({"http://127.0.0.1:1/latest.json"}),
            "The configured updater endpoint must use a secure protocol like `https`.");
  // A header that would split the request ends the check as a client set-up failure.
  settings_.extra_headers = {{"X-Caja", "3\r\nX-Injected: 1"}};
  EXPECT_EQ(outcome({server_.url("/newer.json"), server_.url("/same.json")}), "builder error");
  EXPECT_EQ(server_.hits("/newer.json") + server_.hits("/same.json"), 0);
}

TEST_F(UpdateCheckTest, ReleaseHelperOutputIsAccepted) {
  const auto& d = *dir_;
  struct Case {
    std::string url;           // as given to the helper
    std::string download_url;  // as the offer carries it; empty: the helper refuses the URL
  };
  const Case cases[] = {
      {server_.url("/package.exe"), server_.url("/package.exe")},
      // A file name with a space: percent-encoded, so the shell accepts the manifest and the
      // server still finds the file by its name.
      {server_.url("/Zelmo POS-1.0.3.exe"), server_.url("/Zelmo%20POS-1.0.3.exe")},
      {"https://127.0.0.1 /package.exe", ""},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(d / "release" / "latest.json");
    const std::string command = std::string("'") + ZELMO_SOURCE_DIR + "/tools/release/make_update_manifest.py'" +
                                " --package '" + (d / "package.exe").string() + "' --secret-key '" +
                                key_.secret_file.string() + "' --version 1.0.3 --url '" + c.url +
                                "' --platform windows-x86_64-nsis --notes 'Notas de la versión' --output '" +
                                (d / "release").string() + "'";
    if (c.download_url.empty()) {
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

// The one slow test: a server that accepts the connection and never answers. The manifest
// request's own time limit (15 s) ends the check.
TEST_F(UpdateCheckTest, ServerThatNeverAnswers) {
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
  const char* name_;
  std::optional<std::string> old_;
};

TEST(HttpClientProxy, UpperCaseHttpProxyAndNoProxyAreHonoured) {
  // A forward proxy on loopback: it sees the absolute address and answers for the origin.
  httplib::Server proxy;
  std::mutex mutex;
  std::vector<std::string> targets;
  proxy.Get(".*", [&](const httplib::Request& request, httplib::Response& response) {
    std::scoped_lock lock(mutex);
    targets.push_back(request.target);
    response.set_content("via proxy", "text/plain");
  });
  const int port = proxy.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { proxy.listen_after_bind(); });
  while (!proxy.is_running()) std::this_thread::yield();

  ScopedEnv no_lower("http_proxy", nullptr);
  ScopedEnv upper("HTTP_PROXY", ("http://127.0.0.1:" + std::to_string(port)).c_str());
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
