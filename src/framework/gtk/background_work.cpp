#include "framework/gtk/background_work.hpp"

#include <gio/gio.h>

#include <utility>

namespace zelmo::framework::gtk {
namespace {

struct Work {
  std::function<std::function<void()>()> work;
  std::function<void()> then;  // filled in by the worker
};

void work_on_worker(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* work = static_cast<Work*>(data);
  work->then = work->work();
  g_task_return_boolean(task, TRUE);
}

void back_on_main_thread(GObject*, GAsyncResult* result, gpointer) {
  auto* work = static_cast<Work*>(g_task_get_task_data(G_TASK(result)));
  // Whatever the two functions hold is let go here, on the main thread, not on the worker
  // that may drop the task's last reference.
  auto then = std::exchange(work->then, {});
  work->work = {};
  if (then) then();
}

}  // namespace

void run_in_background(std::function<std::function<void()>()> work) {
  GTask* task = g_task_new(nullptr, nullptr, back_on_main_thread, nullptr);
  g_task_set_task_data(task, new Work{std::move(work), {}}, +[](gpointer data) { delete static_cast<Work*>(data); });
  g_task_run_in_thread(task, work_on_worker);
  g_object_unref(task);  // the running task holds its own reference until the result is back
}

}  // namespace zelmo::framework::gtk
