/*
 * Prepares the service's data locations and secrets, then launches the service, handing it the
 * startup step to run once launched. A failure to find the locations or load the secrets returns
 * before any service is launched.
 */
#include "shell/setup_step.hpp"

#include "platform/data_protection.hpp"
#include "service/data_locations.hpp"
#include "service/launch.hpp"
#include "service/secrets.hpp"
#include "shell/startup.hpp"

namespace zelmo::shell {

Result<void> run_setup_step(framework::AppHandle app) {
  const auto locations = ZELMO_TRY(service::resolve_data_locations(app.configuration().identity.identifier));
  // The protection object is local and used only to load or create the secrets.
  const platform::DataProtection protection(locations.protection_key_directory);
  const auto secrets = ZELMO_TRY(service::load_or_create_secrets(locations.secrets_file, protection));
  return service::launch_service(std::move(app), locations, secrets,
                                 [](framework::AppHandle handle, std::shared_ptr<service::RecentOutput> recent_output,
                                    std::shared_ptr<service::ServiceExited> service_exited) {
                                   // The launch supplies the service's recent output and exit
                                   // signal, which the startup step receives along with the
                                   // handle.
                                   run_startup(std::move(handle), std::move(recent_output), std::move(service_exited));
                                 });
}

}  // namespace zelmo::shell
