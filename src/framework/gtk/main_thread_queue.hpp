#pragma once
// The one road from other threads to the UI thread: tasks run on the main context, one
// after another, in the order they were posted.

#include "platform/error.hpp"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

typedef struct _GMainContext GMainContext;

namespace zelmo::framework::gtk {

class MainThreadQueue : public std::enable_shared_from_this<MainThreadQueue> {
 public:
  // `context` is the main thread's context; the constructing thread counts as the main thread.
  static std::shared_ptr<MainThreadQueue> create(GMainContext* context);

  MainThreadQueue(const MainThreadQueue&) = delete;
  MainThreadQueue& operator=(const MainThreadQueue&) = delete;

  // Queues `task` behind every task posted before it (from any thread, the main thread
  // included). Fails once the queue is closed.
  Result<void> post(std::function<void()> task);

  // The event loop has ended: later posts fail, and tasks still waiting never run.
  void close();

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

 private:
  explicit MainThreadQueue(GMainContext* context);
  static int drain_callback(void* data);
  void drain();

  GMainContext* context_;
  std::thread::id main_thread_;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool drain_scheduled_ = false;
  bool closed_ = false;
};

}  // namespace zelmo::framework::gtk
