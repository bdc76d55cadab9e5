#include "update/update_flow.hpp"

namespace zelmo::update {

void run_update_flow(framework::AppHandle /*app*/) {}

}  // namespace zelmo::update
