#include "error.hpp"

#include <cstring>

namespace zelmo {

std::string errno_message(int error_number) {
  char buffer[256];
#ifdef _WIN32
  if (::strerror_s(buffer, sizeof buffer, error_number) != 0) return "error " + std::to_string(error_number);
  return buffer;
#else
  // GNU strerror_r returns the message, which may or may not live in `buffer`.
  return ::strerror_r(error_number, buffer, sizeof buffer);
#endif
}

}  // namespace zelmo
