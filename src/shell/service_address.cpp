#include "shell/service_address.hpp"
