/*
 * Runs `work` on a new pthread with a chosen stack size and joins it before returning, so the
 * caller blocks exactly as if it had called `work` itself. The only difference is the stack the
 * work runs on.
 */
#include "platform/stack_thread.hpp"

#include <pthread.h>

namespace zelmo {
namespace {

// Trampoline for pthread_create: the argument is the caller's std::function, called in place.
void* run_work(void* work) {
  (*static_cast<std::function<void()>*>(work))();
  return nullptr;
}

struct ThreadAttributes {
  pthread_attr_t value{};
  // The init result is kept so that the destructor only destroys attributes that were initialised.
  int init_error = pthread_attr_init(&value);
  ~ThreadAttributes() {
    if (init_error == 0) pthread_attr_destroy(&value);
  }
  ThreadAttributes() = default;
  ThreadAttributes(const ThreadAttributes&) = delete;
  ThreadAttributes& operator=(const ThreadAttributes&) = delete;
};

}  // namespace

Result<void> run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> work) {
  ThreadAttributes attributes;
  if (attributes.init_error != 0) return fail(errno_message(attributes.init_error));
  if (const int error = pthread_attr_setstacksize(&attributes.value, stack_bytes); error != 0) {
    return fail(errno_message(error));
  }
  pthread_t thread{};
  // Passing &work is sound because the thread is joined before `work` goes out of scope.
  if (const int error = pthread_create(&thread, &attributes.value, run_work, &work); error != 0) {
    return fail(errno_message(error));
  }
  if (const int error = pthread_join(thread, nullptr); error != 0) return fail(errno_message(error));
  return {};
}

}  // namespace zelmo
