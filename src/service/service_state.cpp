#include "service/service_state.hpp"
