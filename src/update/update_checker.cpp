#include "update/update_checker.hpp"

#include "platform/user_folders.hpp"
#include "update/build_target.hpp"
#include "update/endpoint.hpp"
#include "update/http_client.hpp"
#include "update/manifest.hpp"
#include "update/fleet/fleet_fields.hpp"
#include "update/fleet/manifest_addresses.hpp"
#include "update/fleet/manifest_freshness.hpp"
#include "update/rfc3339.hpp"
#include "update/semver.hpp"
#include "update/signature.hpp"
#include "update/update_state.hpp"

#include <nlohmann/json.hpp>
#include <sodium.h>

namespace zelmo::update {
namespace {

// The manifest is a few kilobytes; a body past this is not one.
constexpr std::size_t MANIFEST_MAX_BYTES = 8 * 1024 * 1024;
// A minisign signature file is a few hundred bytes.
constexpr std::size_t SIGNATURE_MAX_BYTES = 4096;

std::unexpected<UpdateError> refuse(std::string message) {
  return update_fail(UpdateErrorKind::ManifestRefused, std::move(message));
}

bool is_success(long status) { return status >= 200 && status < 300; }

// What one endpoint said.
struct EndpointAnswer {
  enum class Kind { Failed, NotSuccess, NoContent, Body } kind = Kind::Failed;
  UpdateError error{UpdateErrorKind::Network, {}};
  std::string body;
  std::optional<std::chrono::sys_seconds> server_date;  // the answer's Date header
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
    if (const auto date = head.header("Date")) answer.server_date = parse_http_date(*date);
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

// The minisign file beside the manifest, as text.
UpdateResult<std::string> fetch_manifest_signature(const UpdateChecker& checker, const std::string& manifest_url) {
  HttpRequest request;
  request.url = manifest_signature_url(manifest_url);
  request.extra_headers = checker.settings.extra_headers;
  request.default_accept = "*/*";
  request.timeout = std::chrono::seconds(checker.settings.timeout_seconds);
  request.proxy = checker.settings.proxy;
  request.extra_ca_file = checker.extra_ca_file;
  request.https_only = true;

  long status = 0;
  std::string text;
  bool too_large = false;
  HttpHandlers handlers;
  handlers.on_head = [&](const HttpResponseHead& head) {
    status = head.status;
    return status == 200 ? HttpFlow::Continue : HttpFlow::Stop;
  };
  handlers.on_body = [&](std::span<const std::uint8_t> chunk) {
    if (text.size() + chunk.size() > SIGNATURE_MAX_BYTES) {
      too_large = true;
      return HttpFlow::Stop;
    }
    text.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    return HttpFlow::Continue;
  };
  auto head = http_get(request, handlers);
  const std::string refusal = "The manifest is not signed: its signature " + request.url + " ";
  if (!head) return refuse(refusal + "could not be fetched (" + head.error().message + ")");
  if (status != 200) return refuse(refusal + "could not be fetched (HTTP status " + std::to_string(status) + ")");
  if (too_large) return refuse(refusal + "is larger than a signature file");
  return text;
}

// Whether the manifest's exact bytes carry a valid signature by a trusted key.
UpdateResult<void> verify_manifest_bytes(const UpdateChecker& checker, std::string_view body,
                                         std::string_view signature_file) {
  // The verifier takes a signature file in its base64 form, as the manifest carries them.
  std::string encoded(sodium_base64_ENCODED_LEN(signature_file.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(encoded.data(), encoded.size(), reinterpret_cast<const unsigned char*>(signature_file.data()),
                    signature_file.size(), sodium_base64_VARIANT_ORIGINAL);
  encoded.resize(encoded.find('\0'));
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
  if (auto verified = verify_update_signature(bytes, encoded, checker.public_key); !verified) {
    return refuse("The manifest's signature is not valid: " + verified.error().message);
  }
  return {};
}

std::chrono::sys_seconds till_now(const UpdateChecker& checker) {
  if (checker.settings.fleet.clock) return checker.settings.fleet.clock();
  return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
}

// Where the highest sequence of the checker's channel is kept. Each channel's manifests are
// numbered on their own, so a till moved from one channel to another is not held to the
// other channel's numbers: stable's in the state folder itself, another's in a folder of its own.
UpdateState sequence_state(const UpdateChecker& checker) {
  const auto& fleet = checker.settings.fleet;
  if (fleet.channel == DEFAULT_CHANNEL) return UpdateState(*fleet.state_folder);
  return UpdateState(*fleet.state_folder / "channels" / fleet.channel);
}

void note(const UpdateChecker& checker, const std::string& line) {
  if (checker.settings.fleet.note) checker.settings.fleet.note(line);
}

// The signed manifest's own guards: its expiry and its sequence.
UpdateResult<void> check_signed_fields(const UpdateChecker& checker, const FleetFields& fields,
                                       std::optional<std::chrono::sys_seconds> server_date) {
  const auto now = till_now(checker);
  const Freshness freshness = judge_freshness(fields.expires, now, server_date);
  if (freshness.verdict == Freshness::Verdict::Expired) {
    return refuse("The manifest expired at " + *fields.expires_text + " (this till's clock reads " +
                  format_rfc3339_utc(now) + ")");
  }
  if (freshness.verdict == Freshness::Verdict::FreshByServer) {
    note(checker, "[updater] el reloj de esta caja va " + describe_offset(*freshness.till_clock_offset) +
                      (*freshness.till_clock_offset > std::chrono::seconds::zero() ? " adelantado" : " atrasado") +
                      " respecto al servidor de actualizaciones; la caducidad del manifiesto se juzga con la hora "
                      "del servidor\n");
  }
  if (!checker.settings.fleet.state_folder) return {};
  const auto highest = sequence_state(checker).highest_sequence();
  if (!highest) return {};
  if (!fields.sequence) {
    return refuse("The manifest has no sequence, but sequence " + std::to_string(*highest) +
                  " was accepted before: an older manifest is refused");
  }
  if (*fields.sequence < *highest) {
    return refuse("The manifest's sequence " + std::to_string(*fields.sequence) + " is lower than " +
                  std::to_string(*highest) + ", accepted before: an older manifest is refused");
  }
  return {};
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
  checker.manifest_signature_required = updater.manifest_signature_required;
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

namespace {

// A manifest that was read and believed, with what the fleet rules need of it.
struct AcceptedManifest {
  UpdateManifest manifest;
  FleetFields fields;
};

// What one check found, before it is written down.
UpdateResult<std::optional<UpdateOffer>> walk_endpoints(const UpdateChecker& checker, std::string& outcome) {
  const std::string current_version = checker.current_version.text();
  std::optional<UpdateError> remembered;
  std::optional<AcceptedManifest> accepted;

  for (const std::string& endpoint : checker.endpoints) {
    auto url = prepare_endpoint_url(channel_manifest_url(endpoint, checker.settings.fleet.channel), current_version,
                                    checker.target);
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
        outcome = "sin actualizaci\xC3\xB3n (el servidor respondi\xC3\xB3 204)";
        return std::optional<UpdateOffer>{};
      case EndpointAnswer::Kind::Body:
        break;
    }

    // Nothing of an unsigned body is read, not even whether it is JSON.
    if (checker.manifest_signature_required) {
      auto signature = fetch_manifest_signature(checker, *url);
      if (!signature) {
        remembered = std::move(signature.error());
        continue;
      }
      auto verified = verify_manifest_bytes(checker, answer->body, *signature);
      if (!verified) {
        // The two files are fetched one after the other: a publication between the two
        // requests pairs one manifest with the other's signature. Both are asked for once
        // more; a manifest that really is not signed fails again.
        auto again = ask_endpoint(checker, *url);
        auto signature_again = fetch_manifest_signature(checker, *url);
        if (again && again->kind == EndpointAnswer::Kind::Body && signature_again &&
            verify_manifest_bytes(checker, again->body, *signature_again)) {
          answer = std::move(again);
          verified = {};
        }
      }
      if (!verified) {
        remembered = std::move(verified.error());
        continue;
      }
    }
    auto document = decode_manifest_body(answer->body);
    if (!document) return std::unexpected(document.error());
    auto fields = read_fleet_fields(*document);
    auto manifest = read_update_manifest(std::move(*document));
    if (!manifest) {
      remembered = std::move(manifest.error());
      continue;
    }
    if (!fields) {
      remembered = std::move(fields.error());
      continue;
    }
    // Expiry and sequence guard a signed manifest; an unsigned one could name any of them.
    if (checker.manifest_signature_required) {
      if (auto guarded = check_signed_fields(checker, *fields, answer->server_date); !guarded) {
        remembered = std::move(guarded.error());
        continue;
      }
    }
    remembered.reset();
    accepted = AcceptedManifest{std::move(*manifest), std::move(*fields)};
    break;
  }

  if (remembered) return std::unexpected(std::move(*remembered));
  if (!accepted) {
    return update_fail(UpdateErrorKind::ReleaseNotFound, "Could not fetch a valid release JSON from the remote");
  }
  const UpdateManifest& manifest = accepted->manifest;
  const FleetFields& fields = accepted->fields;

  const bool newer = compare_versions(manifest.version, checker.current_version) > 0;
  // The package is chosen before the version decides, so a manifest that lacks this
  // platform is reported even when it offers nothing newer.
  auto package = select_package(manifest, target_platform_keys(checker.target));
  if (!package) return std::unexpected(package.error());

  std::optional<UpdateState> state;
  if (checker.settings.fleet.state_folder) state.emplace(*checker.settings.fleet.state_folder);
  if (state && checker.manifest_signature_required && fields.sequence) {
    if (auto raised = sequence_state(checker).raise_highest_sequence(*fields.sequence); !raised) {
      return std::unexpected(raised.error());
    }
  }

  const std::string version = manifest.version.text();
  if (!newer) {
    outcome = "sin actualizaci\xC3\xB3n (el servidor ofrece " + version + ")";
    return std::optional<UpdateOffer>{};
  }
  if (!version.starts_with(checker.settings.fleet.version_prefix)) {
    outcome = "sin actualizaci\xC3\xB3n (" + version + " no empieza por " + checker.settings.fleet.version_prefix +
              ", la versi\xC3\xB3n fijada por la pol\xC3\xADtica)";
    return std::optional<UpdateOffer>{};
  }
  const int percent = rollout_percent(fields, till_now(checker));
  if (percent < 100) {
    // Without a state folder there is no group: the till counts as the first one.
    int group = 0;
    if (state) {
      auto drawn = state->rollout_group_or_draw();
      if (!drawn) return std::unexpected(drawn.error());
      group = *drawn;
    }
    if (group >= percent) {
      outcome = "sin actualizaci\xC3\xB3n (" + version + " llega por etapas: " + std::to_string(percent) +
                " % de las cajas, y esta es del grupo " + std::to_string(group) + ")";
      return std::optional<UpdateOffer>{};
    }
  }
  outcome = "ofrecida " + version;
  return std::optional<UpdateOffer>(make_offer(checker, manifest, std::move(*package)));
}

}  // namespace

UpdateResult<std::optional<UpdateOffer>> check_for_update(const UpdateChecker& checker) {
  std::string outcome;
  auto result = walk_endpoints(checker, outcome);
  if (checker.settings.fleet.state_folder) {
    const UpdateState state(*checker.settings.fleet.state_folder);
    // Drawn at the first check, so the group can be looked up before any staged release.
    (void)state.rollout_group_or_draw();
    // What a support person reads later; a check whose record can't be written still counts.
    (void)state.record_check(CheckRecord{till_now(checker), result ? outcome : "error: " + result.error().message});
  }
  return result;
}

}  // namespace zelmo::update
