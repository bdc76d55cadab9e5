#pragma once
// Blocking work (a print server's answer) done on one of GLib's worker threads, its result
// handed back on the main thread: the window keeps painting while it waits.

#include <functional>

namespace zelmo::framework::gtk {

// Runs `work` on a worker thread; the function it returns then runs on the main thread (the
// thread that called this, which must run the default main context). `work` must end by
// itself (its waits bounded): the thread is GLib's, which reuses it afterwards.
void run_in_background(std::function<std::function<void()>()> work);

}  // namespace zelmo::framework::gtk
