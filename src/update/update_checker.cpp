#include "update/update_checker.hpp"

#include "platform/user_folders.hpp"
#include "update/build_target.hpp"
#include "update/endpoint.hpp"
#include "update/http_client.hpp"
#include "update/manifest.hpp"
#include "update/semver.hpp"

#include <nlohmann/json.hpp>

namespace zelmo::update {
namespace {

// The manifest is a few kilobytes; a body past this is not one.
constexpr std::size_t MANIFEST_MAX_BYTES = 8 * 1024 * 1024;

bool is_success(long status) { return status >= 200 && status < 300; }

// What one endpoint said.
struct EndpointAnswer {
  enum class Kind { Failed, NotSuccess, NoContent, Body } kind = Kind::Failed;
  UpdateError error{UpdateErrorKind::Network, {}};
  std::string body;
};

// Sends the manifest request. A failure once a 2xx body was being read is final for the
// whole check, which the caller sees as an error result; a failure before that is an answer.
UpdateResult<EndpointAnswer> ask_endpoint(const UpdateChecker& checker, const std::string& url) {
  HttpRequest request;
  request.url = url;
  request.extra_headers = checker.settings.extra_headers;
  request.default_accept = "application/json";
  request.timeout = std::chrono::seconds(checker.settings.timeout_seconds);
  request.proxy = checker.settings.proxy;
  request.extra_ca_file = checker.extra_ca_file;
  // The endpoint must be https, and so must every address it redirects to: a plain-http hop
  // would let anyone on the way answer for the server.
  request.https_only = true;

  EndpointAnswer answer;
  bool reading_body = false;
  bool too_large = false;
  HttpHandlers handlers;
  handlers.on_head = [&](const HttpResponseHead& head) {
    if (!is_success(head.status)) {
      answer.kind = EndpointAnswer::Kind::NotSuccess;
      return HttpFlow::Stop;
    }
    if (head.status == 204) {
      answer.kind = EndpointAnswer::Kind::NoContent;
      return HttpFlow::Stop;
    }
    answer.kind = EndpointAnswer::Kind::Body;
    reading_body = true;
    return HttpFlow::Continue;
  };
  handlers.on_body = [&](std::span<const std::uint8_t> chunk) {
    if (answer.body.size() + chunk.size() > MANIFEST_MAX_BYTES) {
      too_large = true;
      return HttpFlow::Stop;
    }
    answer.body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    return HttpFlow::Continue;
  };

  auto head = http_get(request, handlers);
  if (too_large || (!head && reading_body)) {
    return update_fail(UpdateErrorKind::Network, "error decoding response body");
  }
  if (!head) {
    if (head.error().message == "builder error") return std::unexpected(head.error());
    answer.kind = EndpointAnswer::Kind::Failed;
    answer.error = head.error();
  }
  return answer;
}

UpdateOffer make_offer(const UpdateChecker& checker, const UpdateManifest& manifest, PackageEntry package) {
  UpdateOffer offer;
  offer.version = manifest.version.text();
  offer.current_version = checker.current_version.text();
  offer.date = manifest.pub_date;
  offer.body = manifest.notes;
  offer.download_url = std::move(package.url);
  offer.signature = std::move(package.signature);
  offer.raw_json = manifest.raw;
  offer.extra_headers = checker.settings.extra_headers;
  offer.proxy = checker.settings.proxy;
  offer.public_key = checker.public_key;
  offer.install_mode = checker.install_mode;
  offer.installer_args = checker.installer_args;
  offer.process_arguments = checker.settings.process_arguments;
  offer.product_name = checker.product_name;
  offer.pre_exit_hook = checker.settings.pre_exit_hook;
  offer.extra_ca_file = checker.extra_ca_file;
  offer.download_stall_seconds = checker.download_stall_seconds;
  offer.target = checker.target;
  return offer;
}

}  // namespace

UpdateResult<UpdateChecker> build_update_checker(const config::ShellConfiguration& configuration,
                                                 CallerSettings settings) {
  return build_update_checker(configuration, std::move(settings), platform::executable_path());
}

UpdateResult<UpdateChecker> build_update_checker(const config::ShellConfiguration& configuration,
                                                 CallerSettings settings,
                                                 const Result<std::filesystem::path>& executable_path) {
  const config::UpdaterConfig& updater = configuration.updater;
  if (updater.endpoints.empty()) {
    return update_fail(UpdateErrorKind::EmptyEndpoints, "Updater does not have any endpoints set.");
  }
  if (auto secure = check_updater_endpoints(updater); !secure) return std::unexpected(secure.error());
  if (!executable_path) return update_fail(UpdateErrorKind::Io, executable_path.error().message);
  if (!executable_path->has_parent_path() || executable_path->parent_path() == *executable_path) {
    return update_fail(UpdateErrorKind::ExtractPath, "Failed to determine updater package extract path.");
  }

  UpdateChecker checker;
  checker.endpoints = updater.endpoints;
  checker.public_key = updater.public_key;
  checker.current_version = configuration.identity.version;
  checker.product_name = configuration.identity.product_name;
  checker.install_mode = updater.install_mode;
  checker.installer_args = updater.installer_args;
  checker.extra_ca_file = updater.extra_ca_file;
  checker.download_stall_seconds = updater.download_stall_seconds;
  checker.target = configuration.target;
  checker.target.installer_kind = installer_kind_name(configuration.target.installer_kind);
  checker.settings = std::move(settings);
  checker.extract_path = executable_path->parent_path();
  return checker;
}

UpdateResult<std::optional<UpdateOffer>> check_for_update(const UpdateChecker& checker) {
  const std::string current_version = checker.current_version.text();
  std::optional<UpdateError> remembered;
  std::optional<UpdateManifest> accepted;

  for (const std::string& endpoint : checker.endpoints) {
    auto url = prepare_endpoint_url(endpoint, current_version, checker.target);
    if (!url) return std::unexpected(url.error());

    auto answer = ask_endpoint(checker, *url);
    if (!answer) return std::unexpected(answer.error());
    switch (answer->kind) {
      case EndpointAnswer::Kind::Failed:
        remembered = std::move(answer->error);
        continue;
      case EndpointAnswer::Kind::NotSuccess:
        continue;
      case EndpointAnswer::Kind::NoContent:
        return std::optional<UpdateOffer>{};
      case EndpointAnswer::Kind::Body:
        break;
    }

    auto document = decode_manifest_body(answer->body);
    if (!document) return std::unexpected(document.error());
    auto manifest = read_update_manifest(std::move(*document));
    if (!manifest) {
      remembered = std::move(manifest.error());
      continue;
    }
    remembered.reset();
    accepted = std::move(*manifest);
    break;
  }

  if (remembered) return std::unexpected(std::move(*remembered));
  if (!accepted) {
    return update_fail(UpdateErrorKind::ReleaseNotFound, "Could not fetch a valid release JSON from the remote");
  }

  const bool newer = compare_versions(accepted->version, checker.current_version) > 0;
  // The package is chosen before the version decides, so a manifest that lacks this
  // platform is reported even when it offers nothing newer.
  auto package = select_package(*accepted, target_platform_keys(checker.target));
  if (!package) return std::unexpected(package.error());
  if (!newer) return std::optional<UpdateOffer>{};
  return std::optional<UpdateOffer>(make_offer(checker, *accepted, std::move(*package)));
}

}  // namespace zelmo::update
