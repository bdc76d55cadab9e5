/*
 * Tasks posted from any thread go into a deque under a mutex, and at most one idle source at a
 * time is attached to the main context to run them. That source drains tasks in order until the
 * deque is empty, then clears the flag so the next post schedules a new one. close() empties the
 * deque and makes later posts fail.
 */
#include "framework/gtk/main_thread_queue.hpp"

#include <glib.h>

namespace zelmo::framework::gtk {
namespace {

// The source keeps the queue alive until it has run.
struct DrainTicket {
  std::shared_ptr<MainThreadQueue> queue;
};

void free_ticket(gpointer data) { delete static_cast<DrainTicket*>(data); }

}  // namespace

std::shared_ptr<MainThreadQueue> MainThreadQueue::create(GMainContext* context) {
  // The constructor is private, so make_shared cannot reach it; post() needs shared ownership for
  // shared_from_this().
  return std::shared_ptr<MainThreadQueue>(new MainThreadQueue(context));
}

MainThreadQueue::MainThreadQueue(GMainContext* context) : context_(context), main_thread_(std::this_thread::get_id()) {}

Result<void> MainThreadQueue::post(std::function<void()> task) {
  bool schedule = false;
  {
    std::scoped_lock lock(mutex_);
    if (closed_) return fail("the event loop has ended and takes no more requests");
    tasks_.push_back(std::move(task));
    // The flag stays set while a drain is pending or running, so posts made meanwhile, even by a
    // running task, join that drain.
    schedule = !drain_scheduled_;
    drain_scheduled_ = true;
  }
  if (schedule) {
    // One source drains everything queued so far, so the order never depends on how
    // GLib orders sources of equal priority.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, &MainThreadQueue::drain_callback, new DrainTicket{shared_from_this()}, free_ticket);
    g_source_attach(source, context_);
    g_source_unref(source);
  }
  return {};
}

void MainThreadQueue::close() {
  std::scoped_lock lock(mutex_);
  closed_ = true;
  tasks_.clear();
}

int MainThreadQueue::drain_callback(void* data) {
  static_cast<DrainTicket*>(data)->queue->drain();
  return G_SOURCE_REMOVE;
}

void MainThreadQueue::drain() {
  for (;;) {
    std::function<void()> task;
    {
      std::scoped_lock lock(mutex_);
      if (tasks_.empty() || closed_) {
        drain_scheduled_ = false;
        return;
      }
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Runs outside the lock, so a task may post again without deadlocking.
    task();
  }
}

}  // namespace zelmo::framework::gtk
