#include "error.hpp"

#include <cstring>

namespace zelmo {

std::string errno_message(int error_number) {
  char buffer[256];
  // GNU strerror_r returns the message, which may or may not live in `buffer`.
  return ::strerror_r(error_number, buffer, sizeof buffer);
}

}  // namespace zelmo
