#include "shell/startup.hpp"

namespace zelmo::shell {

void run_startup(framework::AppHandle /*app*/, std::shared_ptr<service::RecentOutput> /*recent_output*/,
                 std::shared_ptr<service::ServiceExited> /*service_exited*/) {}

}  // namespace zelmo::shell
