#pragma once
// Running a piece of work on a thread with a stack of a chosen size, and waiting for it.

#include "platform/error.hpp"

#include <cstddef>
#include <functional>

namespace zelmo {

// Runs `work` on a new thread whose stack is `stack_bytes` long and joins it. Fails,
// without running `work`, when such a thread can't be created.
Result<void> run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> work);

}  // namespace zelmo
