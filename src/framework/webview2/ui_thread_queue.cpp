/*
 * UiThreadQueue carries tasks from any thread to the thread that created it. post appends under
 * the mutex and posts RUN_TASKS to a message-only window; that thread's message loop dispatches
 * the message to window_procedure, which finds the queue through GWLP_USERDATA and runs every
 * waiting task in order. close refuses later posts and empties the queue.
 */
#include "framework/webview2/ui_thread_queue.hpp"

#include "platform/win32/windows_text.hpp"

namespace zelmo::framework::webview2 {
namespace {

constexpr const wchar_t* QUEUE_CLASS = L"ZelmoPosUiQueue";
// In the WM_APP range, so it cannot clash with system messages.
constexpr UINT RUN_TASKS = WM_APP + 1;

}  // namespace

Result<std::shared_ptr<UiThreadQueue>> UiThreadQueue::create() {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = QUEUE_CLASS;
  if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return fail(platform::win32::last_error("RegisterClassExW"));
  }
  std::shared_ptr<UiThreadQueue> queue(new UiThreadQueue());
  // The thread whose message loop will run every task.
  queue->ui_thread_ = GetCurrentThreadId();
  queue->window_ = CreateWindowExW(0, QUEUE_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   GetModuleHandleW(nullptr), nullptr);
  if (queue->window_ == nullptr) return fail(platform::win32::last_error("CreateWindowExW (message window)"));
  SetWindowLongPtrW(queue->window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(queue.get()));
  return queue;
}

UiThreadQueue::~UiThreadQueue() {
  if (window_ != nullptr) {
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
  }
}

Result<void> UiThreadQueue::post(std::function<void()> task) {
  {
    std::scoped_lock lock(mutex_);
    if (closed_) return fail("the window event loop has ended");
    tasks_.push_back(std::move(task));
  }
  // One message per task, but one run drains all waiting tasks, so later messages may find the
  // queue empty.
  if (!PostMessageW(window_, RUN_TASKS, 0, 0)) return fail(platform::win32::last_error("PostMessageW"));
  return {};
}

void UiThreadQueue::close() {
  // Declared before the lock so the dropped tasks are destroyed after the lock is released.
  std::deque<std::function<void()>> dropped;
  std::scoped_lock lock(mutex_);
  closed_ = true;
  dropped.swap(tasks_);
}

void UiThreadQueue::run_waiting() {
  for (;;) {
    std::function<void()> task;
    {
      std::scoped_lock lock(mutex_);
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Runs outside the lock, so a task may post more tasks; they run in this same loop.
    task();
  }
}

LRESULT CALLBACK UiThreadQueue::window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == RUN_TASKS) {
    // Null once the destructor has cleared it, so a late message does nothing.
    if (auto* queue = reinterpret_cast<UiThreadQueue*>(GetWindowLongPtrW(window, GWLP_USERDATA))) queue->run_waiting();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace zelmo::framework::webview2
