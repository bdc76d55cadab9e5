#include "framework/gtk/gtk_backend.hpp"

#include "config/embedded_content.hpp"
#include "framework/gtk/locked_down_view.hpp"
#include "framework/gtk/message_dialog_gtk.hpp"
#include "framework/gtk/signal.hpp"
#include "framework/gtk/web_profile.hpp"
#include "framework/gtk/web_window.hpp"
#include "platform/console.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdlib>
#include <future>
#include <thread>

namespace zelmo::framework::gtk {
namespace {

constexpr int ICON_SIDE = 32;

GdkPixbuf* make_window_icon(std::span<const std::uint8_t> rgba) {
  if (rgba.size() != static_cast<std::size_t>(ICON_SIDE * ICON_SIDE * 4)) return nullptr;
  // The embedded pixels live as long as the program, so the pixbuf may borrow them.
  return gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, ICON_SIDE, ICON_SIDE, ICON_SIDE * 4,
                                  nullptr, nullptr);
}

bool env_flag(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' && value[0] != '0';
}

// WebKit's menu and inspector come back only in a build made for developing pages
// (ZELMO_DEVELOPER_TOOLS), and there only when ZELMO_DEVTOOLS asks for them.
bool developer_tools_wanted() {
#ifdef ZELMO_DEVELOPER_TOOLS
  if (!env_flag("ZELMO_DEVTOOLS")) return false;
  platform::console_write(platform::ConsoleStream::Error,
                          "[webview] herramientas de desarrollo activadas (ZELMO_DEVTOOLS)\n");
  platform::console_flush(platform::ConsoleStream::Error);
  return true;
#else
  return false;
#endif
}

// A worker whose request can no longer be answered because the event loop has ended. The
// main thread is then on its way out (exit event, service stopped, clean-up), and ends the
// process with the loop's exit code; the worker must not race it with a code of its own.
[[noreturn]] void park_until_process_ends() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

struct WindowTag {
  GtkBackend* backend;
  std::string label;
  std::uint64_t id;
};

}  // namespace

GtkBackend::GtkBackend(config::ShellConfiguration configuration, std::vector<std::string> arguments,
                       std::vector<std::unique_ptr<Facility>> facilities)
    : configuration_(std::move(configuration)),
      arguments_(std::move(arguments)),
      facilities_(std::move(facilities)),
      queue_(MainThreadQueue::create(g_main_context_default())),
      report_load_finished_(env_flag("ZELMO_BENCH_LOAD_FINISHED")),
      developer_tools_(developer_tools_wanted()),
      loop_(g_main_loop_new(nullptr, FALSE)),
      icon_(make_window_icon(configuration_.bundle.window_icon_rgba)) {
  // Dialogs and any other toplevel get the application's icon too.
  if (icon_ != nullptr) gtk_window_set_default_icon(icon_);
  quiet_ownerless_dialog_notes();
}

GtkBackend::~GtkBackend() {
  drop_spare_web_view();
  if (web_context_ != nullptr) g_object_unref(web_context_);
  if (icon_ != nullptr) g_object_unref(icon_);
  g_main_loop_unref(loop_);
}

// ---- requests from any thread ----

Result<std::uint64_t> GtkBackend::reserve_label(const std::string& label) {
  std::scoped_lock lock(labels_mutex_);
  if (labels_.contains(label)) return fail("a window with the label `" + label + "` already exists");
  const std::uint64_t id = ++next_window_id_;
  labels_.emplace(label, id);
  return id;
}

void GtkBackend::release_label(const std::string& label, std::uint64_t id) {
  std::scoped_lock lock(labels_mutex_);
  if (const auto it = labels_.find(label); it != labels_.end() && it->second == id) labels_.erase(it);
}

Result<void> GtkBackend::create_window(WindowSpec description) {
  const std::uint64_t id = ZELMO_TRY(reserve_label(description.label));
  const std::string label = description.label;
  auto posted = queue_->post([self = shared_from_this(), description = std::move(description), id] { self->open_window(description, id); });
  if (!posted) {
    release_label(label, id);
    return posted;
  }
  return {};
}

bool GtkBackend::has_window(const std::string& label) const {
  std::scoped_lock lock(labels_mutex_);
  return labels_.contains(label);
}

Result<void> GtkBackend::close_window(const std::string& label) {
  std::uint64_t id = 0;
  {
    std::scoped_lock lock(labels_mutex_);
    const auto it = labels_.find(label);
    if (it == labels_.end()) return fail("no window with the label `" + label + "` exists");
    id = it->second;
    labels_.erase(it);
  }
  return queue_->post([self = shared_from_this(), label, id] { self->destroy_window(label, id); });
}

Result<void> GtkBackend::present_window(const std::string& label, std::function<void()> presented) {
  return post_to_window(label, &GtkBackend::raise_window, std::move(presented));
}

Result<void> GtkBackend::reload_window(const std::string& label) { return post_to_window(label, &GtkBackend::reload); }

Result<void> GtkBackend::set_window_title(const std::string& label, std::string title) {
  std::uint64_t id = 0;
  {
    std::scoped_lock lock(labels_mutex_);
    const auto it = labels_.find(label);
    if (it == labels_.end()) return fail("no window with the label `" + label + "` exists");
    id = it->second;
  }
  return queue_->post([self = shared_from_this(), label, id, title = std::move(title)] { self->retitle(label, id, title); });
}

Result<void> GtkBackend::post_to_window(const std::string& label, WindowAction action, std::function<void()> then) {
  std::uint64_t id = 0;
  {
    std::scoped_lock lock(labels_mutex_);
    const auto it = labels_.find(label);
    if (it == labels_.end()) return fail("no window with the label `" + label + "` exists");
    id = it->second;
  }
  return queue_->post([self = shared_from_this(), label, id, action, then = std::move(then)] {
    ((*self).*action)(label, id);
    if (then) then();
  });
}

DialogAnswer GtkBackend::show_dialog(const MessageDialog& dialog) {
  auto answer = std::make_shared<std::promise<DialogAnswer>>();
  auto future = answer->get_future();
  auto deliver_answer = [answer](DialogAnswer given) { answer->set_value(given); };
  if (queue_->on_main_thread()) {
    // A caller on the main thread (not the intended use) keeps the loop turning itself.
    present_message_dialog(dialog, deliver_answer);
    while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) g_main_context_iteration(nullptr, TRUE);
    return future.get();
  }
  if (!queue_->post([dialog, deliver_answer] { present_message_dialog(dialog, deliver_answer); })) {
    park_until_process_ends();
  }
  future.wait();
  try {
    return future.get();
  } catch (const std::future_error&) {
    // The loop ended before the dialog was shown, so no answer will ever come.
    park_until_process_ends();
  }
}

Result<void> GtkBackend::request_exit(int code) {
  return queue_->post([self = shared_from_this(), code] { self->end_loop(code, false, ExitCause{}); });
}

Result<void> GtkBackend::request_restart() {
  return queue_->post([self = shared_from_this()] { self->end_loop(0, true, ExitCause{ExitCause::Kind::Restart}); });
}

Result<void> GtkBackend::request_restart_as(std::string program) {
  return queue_->post([self = shared_from_this(), program = std::move(program)]() mutable {
    self->end_loop(0, true, ExitCause{ExitCause::Kind::Restart}, std::move(program));
  });
}

void GtkBackend::cleanup_before_exit() {
  if (queue_->on_main_thread()) {
    destroy_all_windows();
    return;
  }
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  // When the loop is gone the main thread is on its own way out and cleans up there.
  if (!queue_->post([self = shared_from_this(), done] {
        self->destroy_all_windows();
        done->set_value();
      })) {
    return;
  }
  finished.wait();
}

// ---- main thread ----

WebKitWebContext* GtkBackend::web_context() {
  if (web_context_ == nullptr) {
    web_context_ = create_web_context(configuration_);
    refuse_downloads(web_context_);
  }
  return web_context_;
}

Result<void> GtkBackend::create_window_now(const WindowSpec& description) {
  const std::uint64_t id = ZELMO_TRY(reserve_label(description.label));
  open_window(description, id);
  return {};
}

void GtkBackend::open_window(const WindowSpec& description, std::uint64_t id) {
  {
    // The window may have been closed again before its creation came up.
    std::scoped_lock lock(labels_mutex_);
    const auto it = labels_.find(description.label);
    if (it == labels_.end() || it->second != id) return;
  }
  if (ending_ || cleaning_up_) return;
  const auto built = build_web_window(
      description, WebWindowParts{web_context(), icon_, facilities_, report_load_finished_, spare_view_, developer_tools_,
                                  config::connecting_content()});
  if (spare_view_ != nullptr) {
    g_object_unref(spare_view_);  // the window's view keeps it until its first page shows
    spare_view_ = nullptr;
  }
  windows_[description.label] = LiveWindow{built.window, built.view, id};
  auto on_destroy = +[](GtkWidget*, gpointer data) {
    const auto* tag = static_cast<const WindowTag*>(data);
    tag->backend->window_destroyed(tag->label, tag->id);
  };
  connect_signal(built.window, "destroy", on_destroy, new WindowTag{this, description.label, id},
                 delete_closure_data<WindowTag>);
  auto on_web_process_end = +[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    // Ended on purpose by the application itself: nothing to report.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    const auto* tag = static_cast<const WindowTag*>(data);
    tag->backend->web_content_ended(tag->label, tag->id);
  };
  connect_signal(built.view, "web-process-terminated", on_web_process_end, new WindowTag{this, description.label, id},
                 delete_closure_data<WindowTag>);
}

void GtkBackend::prepare_spare_web_view() {
  if (spare_view_ != nullptr || ending_ || cleaning_up_) return;
  spare_view_ = new_web_view(web_context(), facilities_);
  g_object_ref_sink(spare_view_);
  // A web process starts with the first load; an empty page costs it nothing else.
  webkit_web_view_load_uri(spare_view_, "about:blank");
}

void GtkBackend::drop_spare_web_view() {
  if (spare_view_ == nullptr) return;
  g_object_unref(spare_view_);
  spare_view_ = nullptr;
}

void GtkBackend::web_content_ended(const std::string& label, std::uint64_t id) {
  const auto it = windows_.find(label);
  if (it == windows_.end() || it->second.id != id || ending_ || cleaning_up_) return;
  deliver(RunEvent{RunEventKind::WebContentEnded, label, 0});
}

void GtkBackend::reload(const std::string& label, std::uint64_t id) {
  const auto it = windows_.find(label);
  if (it != windows_.end() && it->second.id == id) webkit_web_view_reload(it->second.view);
}

void GtkBackend::retitle(const std::string& label, std::uint64_t id, const std::string& title) {
  const auto it = windows_.find(label);
  if (it != windows_.end() && it->second.id == id) gtk_window_set_title(GTK_WINDOW(it->second.widget), title.c_str());
}

void GtkBackend::destroy_window(const std::string& label, std::uint64_t id) {
  const auto it = windows_.find(label);
  if (it != windows_.end() && it->second.id == id) gtk_widget_destroy(it->second.widget);
}

void GtkBackend::raise_window(const std::string& label, std::uint64_t id) {
  const auto it = windows_.find(label);
  if (it == windows_.end() || it->second.id != id) return;
  GtkWidget* widget = it->second.widget;
  guint32 timestamp = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
  // Window managers that prevent focus stealing ignore an activation without a time, or
  // with one older than the user's last input; the X server's current time is neither.
  if (GdkWindow* window = gtk_widget_get_window(widget); window != nullptr && GDK_IS_X11_WINDOW(window)) {
    timestamp = gdk_x11_get_server_time(window);
  }
#endif
  gtk_window_present_with_time(GTK_WINDOW(widget), timestamp);
}

void GtkBackend::window_destroyed(const std::string& label, std::uint64_t id) {
  release_label(label, id);
  const auto it = windows_.find(label);
  if (it == windows_.end() || it->second.id != id) return;
  windows_.erase(it);
  if (ending_ || cleaning_up_) return;
  deliver(RunEvent{RunEventKind::WindowClosed, label, 0});
  if (windows_.empty()) end_loop(0, false, ExitCause{ExitCause::Kind::LastWindowClosed});
}

void GtkBackend::end_loop(int code, bool restart, ExitCause cause, std::string restart_program) {
  if (ending_) return;
  ending_ = true;
  outcome_ = LoopOutcome{code, restart, std::move(restart_program), cause};
  // Requests made from now on fail, and the ones still waiting are dropped.
  queue_->close();
  deliver(RunEvent{RunEventKind::ExitRequested, {}, code, cause});
  g_main_loop_quit(loop_);
}

void GtkBackend::destroy_all_windows() {
  cleaning_up_ = true;
  drop_spare_web_view();
  while (!windows_.empty()) {
    GtkWidget* widget = windows_.begin()->second.widget;
    windows_.erase(windows_.begin());
    gtk_widget_destroy(widget);
  }
}

void GtkBackend::deliver(const RunEvent& event) {
  if (on_run_event_) on_run_event_(AppHandle(shared_from_this()), event);
}

LoopOutcome GtkBackend::run_loop(RunEventCallback on_run_event) {
  on_run_event_ = std::move(on_run_event);
  // The end of the session (logout, `kill`, Ctrl+C in a terminal) closes the application the
  // ordinary way, so the exit event still stops the service instead of leaving it on the port.
  std::vector<guint> signal_sources;
  const auto on_signal = [this](int signal_number, GSourceFunc handler) {
    return g_unix_signal_add(signal_number, handler, this);
  };
  signal_sources.push_back(on_signal(SIGTERM, [](gpointer self) -> gboolean {
    static_cast<GtkBackend*>(self)->end_loop(0, false, ExitCause{ExitCause::Kind::Signal, SIGTERM});
    return G_SOURCE_CONTINUE;
  }));
  signal_sources.push_back(on_signal(SIGHUP, [](gpointer self) -> gboolean {
    static_cast<GtkBackend*>(self)->end_loop(0, false, ExitCause{ExitCause::Kind::Signal, SIGHUP});
    return G_SOURCE_CONTINUE;
  }));
  signal_sources.push_back(on_signal(SIGINT, [](gpointer self) -> gboolean {
    static_cast<GtkBackend*>(self)->end_loop(0, false, ExitCause{ExitCause::Kind::Signal, SIGINT});
    return G_SOURCE_CONTINUE;
  }));
  g_main_loop_run(loop_);
  for (const guint source : signal_sources) g_source_remove(source);
  queue_->close();
  deliver(RunEvent{RunEventKind::Exit, {}, outcome_.exit_code, outcome_.cause});
  destroy_all_windows();
  return outcome_;
}

}  // namespace zelmo::framework::gtk
