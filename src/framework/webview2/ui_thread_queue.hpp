#pragma once
// The one road from other threads to the UI thread: tasks posted to a message-only window
// run on the thread that made it, one after another, in the order they were posted.

#include "platform/error.hpp"

#include <windows.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace zelmo::framework::webview2 {

class UiThreadQueue {
 public:
  // On the UI thread.
  static Result<std::shared_ptr<UiThreadQueue>> create();
  ~UiThreadQueue();
  UiThreadQueue(const UiThreadQueue&) = delete;
  UiThreadQueue& operator=(const UiThreadQueue&) = delete;

  // From any thread; fails once the queue is closed.
  Result<void> post(std::function<void()> task);
  // Later posts fail, and tasks still waiting are dropped.
  void close();
  bool on_ui_thread() const { return GetCurrentThreadId() == ui_thread_; }

 private:
  UiThreadQueue() = default;
  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void run_waiting();

  HWND window_ = nullptr;
  DWORD ui_thread_ = 0;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool closed_ = false;
};

}  // namespace zelmo::framework::webview2
