/*
 * Names the calling thread, cut to 15 bytes because Linux allows 16 including the terminator, and
 * ignores any failure.
 */
#include "platform/thread_name.hpp"

#include <pthread.h>

#include <string>

namespace zelmo::platform {

void name_this_thread(std::string_view name) {
  constexpr std::size_t KEPT_BYTES = 15;
  const std::string kept(name.substr(0, KEPT_BYTES));
  (void)::pthread_setname_np(::pthread_self(), kept.c_str());
}

}  // namespace zelmo::platform
