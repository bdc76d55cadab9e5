/*
 * Hosts web views in native windows for the application's run. Calls from any thread reserve a
 * window label under labels_mutex_ and post the real work to the UI thread through queue_. Each
 * UI-thread step then finds its window by label and id, so work for a closed or replaced window
 * does nothing. One web environment is created on first need and shared by every window; each
 * window gets its own controller and view, set up with navigation guards, a permission policy,
 * page messages and built-in pages served from memory. The loop ends through end_loop, which
 * records the outcome, closes the queue and posts the quit message.
 */
#include "framework/webview2/webview2_backend.hpp"

#include "framework/builtin_content.hpp"
#include "framework/webview2/kiosk_window.hpp"
#include "framework/webview2/native_window.hpp"
#include "framework/webview2/page_channel.hpp"
#include "framework/webview2/page_permissions.hpp"
#include "framework/webview2/silent_printing.hpp"
#include "framework/webview2/task_dialog.hpp"
#include "framework/webview2/url_origin.hpp"
#include "platform/console.hpp"
#include "platform/user_folders.hpp"
#include "platform/win32/windows_text.hpp"

#include <shlwapi.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

namespace zelmo::framework::webview2 {
namespace {

using platform::win32::to_utf8;
using platform::win32::to_wide;

// The built-in pages' origin: requests to it are answered from memory, never from a network.
constexpr std::string_view BUILTIN_ORIGIN = "https://zelmo-pos.builtin";
// Resource number of the icon in this executable's resources, loaded for every window.
constexpr int APPLICATION_ICON = 1;

void diagnostic(const std::string& line) {
  platform::console_write(platform::ConsoleStream::Error, "[webview] " + line + "\n");
  platform::console_flush(platform::ConsoleStream::Error);
}

// Returns true only in builds with ZELMO_DEVELOPER_TOOLS and when the variable is set, non-empty
// and not starting with '0': "1" or "yes" turn tools on, "0" or "00" do not.
bool developer_tools_wanted() {
#ifdef ZELMO_DEVELOPER_TOOLS
  const char* value = std::getenv("ZELMO_DEVTOOLS");
  if (value == nullptr || value[0] == '\0' || value[0] == '0') return false;
  diagnostic("herramientas de desarrollo activadas (ZELMO_DEVTOOLS)");
  return true;
#else
  return false;
#endif
}

// Blocks the calling thread for good, for when a dialog answer can never arrive.
[[noreturn]] void park_until_process_ends() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

std::string content_url(const WindowContent& content) {
  if (const auto* page = std::get_if<BuiltinPage>(&content)) {
    // Adds a slash only when missing: "index.html" and "/index.html" both give the origin followed
    // by "/index.html".
    return std::string(BUILTIN_ORIGIN) + (page->path.starts_with('/') ? "" : "/") + page->path;
  }
  return std::get<ExternalUrl>(content).url;
}

// Takes a string the runtime allocated.
std::string take_text(LPWSTR text) {
  if (text == nullptr) return {};
  std::string out = to_utf8(text);
  CoTaskMemFree(text);
  return out;
}

// Logs only the origin, or the bare scheme such as "data:", so the rest of the address stays out
// of the log.
std::string address_for_log(const std::string& address) {
  if (std::string origin = origin_of(address); !origin.empty()) return origin;
  if (address == "about:blank") return address;
  const std::string scheme = scheme_of(address);
  return scheme.empty() ? "(una direcci\xC3\xB3n ilegible)" : scheme + ":";
}

// Addresses no frame of a service page has a use for: local files and the browser's own pages.
bool is_never_shown(const std::string& address) {
  const std::string scheme = scheme_of(address);
  // "about:srcdoc" is let through because frames built from inline markup report that address;
  // every other about: page is refused.
  return scheme == "file" || (scheme == "about" && address != "about:srcdoc");
}

void report_refused_navigation(HostWindow& window, const std::string& address) {
  // Reports the same refused address only once in a row; an accepted main navigation clears
  // last_refused, so a later refusal is reported again.
  if (address == window.last_refused) return;
  window.last_refused = address;
  diagnostic("navegaci\xC3\xB3n rechazada a " + address_for_log(address) + ": la ventana solo muestra " +
             window.allowed_origin);
}

}  // namespace

WebView2Backend::WebView2Backend(config::ShellConfiguration configuration, std::vector<std::string> arguments,
                                 std::vector<std::unique_ptr<Facility>> facilities, WebRuntime runtime,
                                 std::shared_ptr<UiThreadQueue> queue)
    : configuration_(std::move(configuration)),
      arguments_(std::move(arguments)),
      facilities_(std::move(facilities)),
      runtime_(std::move(runtime)),
      queue_(std::move(queue)),
      developer_tools_(developer_tools_wanted()),
      icon_(static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(APPLICATION_ICON), IMAGE_ICON, 0,
                                          0, LR_DEFAULTSIZE | LR_SHARED))) {}

WebView2Backend::~WebView2Backend() = default;

// ---- requests from any thread ----

Result<std::uint64_t> WebView2Backend::reserve_label(const std::string& label) {
  // Ids only grow, so a label that is closed and reused gets a new id and stale queued work for
  // the old window finds nothing.
  std::scoped_lock lock(labels_mutex_);
  if (labels_.contains(label)) return fail("a window with the label `" + label + "` already exists");
  const std::uint64_t id = ++next_window_id_;
  labels_.emplace(label, id);
  return id;
}

void WebView2Backend::release_label(const std::string& label, std::uint64_t id) {
  std::scoped_lock lock(labels_mutex_);
  // Erases only when the id still matches, so releasing an old reservation cannot remove a newer
  // window that took the same label.
  if (const auto it = labels_.find(label); it != labels_.end() && it->second == id) labels_.erase(it);
}

Result<void> WebView2Backend::create_window(WindowSpec description) {
  // The label is reserved on the calling thread, so a duplicate fails at once rather than later on
  // the UI thread.
  const std::uint64_t id = ZELMO_TRY(reserve_label(description.label));
  const std::string label = description.label;
  auto posted = queue_->post([self = shared_from_this(), description = std::move(description), id] {
    self->open_window(description, id);
  });
  // If the queue refuses the task, nothing will ever open the window, so the reservation is given
  // back.
  if (!posted) {
    release_label(label, id);
    return posted;
  }
  return {};
}

bool WebView2Backend::has_window(const std::string& label) const {
  std::scoped_lock lock(labels_mutex_);
  return labels_.contains(label);
}

Result<void> WebView2Backend::close_window(const std::string& label) {
  std::uint64_t id = 0;
  {
    std::scoped_lock lock(labels_mutex_);
    const auto it = labels_.find(label);
    // The label is freed here, before the window is destroyed, so has_window turns false at once
    // and the label can be reused; destroy_window then acts only on the window with this id.
    if (it == labels_.end()) return fail("no window with the label `" + label + "` exists");
    id = it->second;
    labels_.erase(it);
  }
  return queue_->post([self = shared_from_this(), label, id] { self->destroy_window(label, id); });
}

Result<void> WebView2Backend::present_window(const std::string& label, std::function<void()> presented) {
  return post_to_window(label, &WebView2Backend::raise_window, std::move(presented));
}

Result<void> WebView2Backend::reload_window(const std::string& label) {
  return post_to_window(label, &WebView2Backend::reload);
}

Result<void> WebView2Backend::set_window_title(const std::string& label, std::string title) {
  // Unlike close_window, the label stays reserved; the title is set only if the same window is
  // still alive when the task runs.
  std::uint64_t id = 0;
  {
    std::scoped_lock lock(labels_mutex_);
    const auto it = labels_.find(label);
    if (it == labels_.end()) return fail("no window with the label `" + label + "` exists");
    id = it->second;
  }
  return queue_->post([self = shared_from_this(), label, id, title = std::move(title)] {
    if (HostWindow* window = self->live_window(label, id)) SetWindowTextW(window->window, to_wide(title).c_str());
  });
}

Result<void> WebView2Backend::post_to_window(const std::string& label, WindowAction action, std::function<void()> then) {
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

DialogAnswer WebView2Backend::show_dialog(const MessageDialog& dialog) {
  // On the UI thread the dialog runs directly, because posting and then waiting there would block
  // the very thread that must run it.
  if (queue_->on_ui_thread()) return run_task_dialog(dialog, nullptr);
  auto answer = std::make_shared<std::promise<DialogAnswer>>();
  auto future = answer->get_future();
  if (!queue_->post([self = shared_from_this(), dialog, answer] {
        // Owned by the front window, so it comes up above it.
        HWND owner = nullptr;
        // The owner is the last visible window the loop visits, or none if no window is visible.
        for (const auto& [label, window] : self->windows_) {
          if (IsWindowVisible(window->window)) owner = window->window;
        }
        answer->set_value(run_task_dialog(dialog, owner));
      })) {
    // The queue is closed once the loop is ending; no answer can come, so this thread waits until
    // the process ends.
    park_until_process_ends();
  }
  future.wait();
  try {
    return future.get();
  } catch (const std::future_error&) {
    park_until_process_ends();
  }
}

Result<void> WebView2Backend::request_exit(int code) {
  // Exit and restart requests only post work; end_loop runs on the UI thread, and only its first
  // call counts.
  return queue_->post([self = shared_from_this(), code] { self->end_loop(code, false, ExitCause{}); });
}

Result<void> WebView2Backend::request_restart() {
  return queue_->post([self = shared_from_this()] { self->end_loop(0, true, ExitCause{ExitCause::Kind::Restart}); });
}

Result<void> WebView2Backend::request_restart_as(std::string program) {
  return queue_->post([self = shared_from_this(), program = std::move(program)]() mutable {
    self->end_loop(0, true, ExitCause{ExitCause::Kind::Restart}, std::move(program));
  });
}

void WebView2Backend::cleanup_before_exit() {
  if (queue_->on_ui_thread()) {
    destroy_all_windows();
    return;
  }
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  // Waits until the UI thread has destroyed every window. If the queue no longer accepts work, it
  // returns without waiting.
  if (!queue_->post([self = shared_from_this(), done] {
        self->destroy_all_windows();
        done->set_value();
      })) {
    return;
  }
  finished.wait();
}

// ---- UI thread ----

Result<void> WebView2Backend::create_window_now(const WindowSpec& description) {
  // Opens the window at once, so it must run on the UI thread; ready uses it for the start-up
  // windows.
  const std::uint64_t id = ZELMO_TRY(reserve_label(description.label));
  open_window(description, id);
  return {};
}

HostWindow* WebView2Backend::live_window(const std::string& label, std::uint64_t id) {
  const auto it = windows_.find(label);
  // Null when the label has no window or a newer window with another id now holds it.
  return it != windows_.end() && it->second->id == id ? it->second.get() : nullptr;
}

void WebView2Backend::open_window(const WindowSpec& description, std::uint64_t id) {
  {
    std::scoped_lock lock(labels_mutex_);
    const auto it = labels_.find(description.label);
    // The label may have been closed, or closed and reused, between posting and running; then this
    // task does nothing.
    if (it == labels_.end() || it->second != id) return;
  }
  if (ending_ || cleaning_up_) return;
  auto host = std::make_unique<HostWindow>();
  host->label = description.label;
  host->id = id;
  host->start_url = content_url(description.content);
  host->locked_down = description.locked_down;
  // A confined window may only navigate within the origin of its start page; an empty
  // allowed_origin means no confinement.
  host->allowed_origin = description.locked_down ? origin_of(host->start_url) : std::string();
  host->zoom_hotkeys = description.zoom_hotkeys;
  host->allowed_permissions = description.allowed_permissions;
  host->kiosk = description.kiosk;
  host->hide_pointer = description.hide_pointer;
  host->silent_printing = description.silent_printing;
  host->focus = description.focus;
  auto created = create_native_window(description, icon_, this, host.get());
  if (!created) {
    diagnostic("no se pudo crear la ventana `" + description.label + "`: " + created.error().message);
    // Without a native window the label is given back, and the failure is only logged, since the
    // caller returned long ago.
    release_label(description.label, id);
    return;
  }
  host->window = *created;
  if (host->kiosk) host->screen_kept_on.emplace();
  windows_[description.label] = std::move(host);
  show_native_window(*created, description);
  // The window is shown before its web view exists; the view is attached later, once the
  // environment is ready.
  attach_web_view(description.label, id);
}

void WebView2Backend::with_environment(std::function<void()> then) {
  // The environment is created once and shared by every window. Callbacks asked for while creation
  // runs wait in a list, and only the first request starts it.
  if (environment_) {
    then();
    return;
  }
  waiting_for_environment_.push_back(std::move(then));
  if (environment_pending_) return;
  environment_pending_ = true;
  auto state = platform::user_state_folder();
  // The profile lives under the user's state folder, in the identifier's folder then "webview"; if
  // that folder cannot be found the path is left empty.
  const std::filesystem::path profile =
      state ? *state / configuration_.identity.identifier / "webview" : std::filesystem::path();
  auto done = make_callback<abi::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                            abi::IID_ENVIRONMENT_COMPLETED, HRESULT, abi::ICoreWebView2Environment*>(
      [self = shared_from_this()](HRESULT result, abi::ICoreWebView2Environment* environment) {
        self->environment_created(result, environment);
        return S_OK;
      });
  if (auto started = runtime_.create_environment(profile, done.get()); !started) {
    // A failed start drops every waiting callback, so those windows stay without a view; a later
    // request tries again.
    environment_pending_ = false;
    waiting_for_environment_.clear();
    diagnostic(started.error().message);
  }
}

void WebView2Backend::environment_created(HRESULT result, abi::ICoreWebView2Environment* environment) {
  environment_pending_ = false;
  // The list is taken out before the callbacks run, so a callback that asks for the environment
  // again goes to a fresh list.
  auto waiting = std::move(waiting_for_environment_);
  waiting_for_environment_.clear();
  // On failure the waiting callbacks are dropped unrun and environment_ stays empty, so the next
  // request starts a new creation.
  if (FAILED(result) || environment == nullptr) {
    diagnostic("el motor web no arranc\xC3\xB3 (" + platform::win32::error_message(static_cast<DWORD>(result)) + ")");
    return;
  }
  environment_ = ComRef<abi::ICoreWebView2Environment>::share(environment);
  for (auto& then : waiting) then();
}

void WebView2Backend::attach_web_view(const std::string& label, std::uint64_t id) {
  with_environment([self = shared_from_this(), label, id] {
    HostWindow* window = self->live_window(label, id);
    // The environment may arrive long after the request, so the window is checked again by id
    // before a controller is asked for.
    if (window == nullptr || self->ending_ || self->cleaning_up_) return;
    auto done = make_callback<abi::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                              abi::IID_CONTROLLER_COMPLETED, HRESULT, abi::ICoreWebView2Controller*>(
        [self, label, id](HRESULT result, abi::ICoreWebView2Controller* controller) {
          self->controller_created(label, id, result, controller);
          return S_OK;
        });
    if (const HRESULT asked = self->environment_->CreateCoreWebView2Controller(window->window, done.get());
        FAILED(asked)) {
      diagnostic("no se pudo crear la vista web (" + platform::win32::error_message(static_cast<DWORD>(asked)) + ")");
    }
  });
}

void WebView2Backend::controller_created(const std::string& label, std::uint64_t id, HRESULT result,
                                         abi::ICoreWebView2Controller* controller) {
  if (FAILED(result) || controller == nullptr) {
    diagnostic("no se pudo crear la vista web de `" + label + "` (" +
               platform::win32::error_message(static_cast<DWORD>(result)) + ")");
    return;
  }
  HostWindow* window = live_window(label, id);
  // A controller that arrives for a window that has gone, or while the program is ending, is
  // closed at once rather than kept.
  if (window == nullptr || ending_ || cleaning_up_) {
    controller->Close();
    return;
  }
  window->controller = ComRef<abi::ICoreWebView2Controller>::share(controller);
  // A new controller means a live browser again, after a crash and reload.
  window->browser_ended = false;
  if (FAILED(controller->get_CoreWebView2(window->view.receive())) || !window->view) {
    diagnostic("la vista web de `" + label + "` no responde");
    return;
  }
  configure_view(*window);
  window->controller->put_Bounds(client_area(window->window));
  window->controller->put_IsVisible(TRUE);
  // After a crash the new view returns to the last page the window showed, not to its start page.
  const std::string target = window->last_page.empty() ? window->start_url : window->last_page;
  window->view->Navigate(to_wide(target).c_str());
}

void WebView2Backend::configure_view(HostWindow& window) {
  abi::ICoreWebView2* view = window.view.get();
  ComRef<abi::ICoreWebView2Settings> settings;
  if (SUCCEEDED(view->get_Settings(settings.receive())) && settings) {
    const BOOL tools = developer_tools_ ? TRUE : FALSE;
    settings->put_AreDevToolsEnabled(tools);
    // In a confined window the context menus follow the developer-tools switch; other windows
    // always have them.
    settings->put_AreDefaultContextMenusEnabled(window.locked_down ? tools : TRUE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_IsZoomControlEnabled(window.zoom_hotkeys ? TRUE : FALSE);
    settings->put_AreHostObjectsAllowed(FALSE);
    settings->put_IsWebMessageEnabled(TRUE);
  }
  // Without zoom keys the zoom is set back to 100%, so a view cannot keep a zoom the user cannot
  // undo.
  if (!window.zoom_hotkeys) window.controller->put_ZoomFactor(1.0);

  // The page channel first, then each facility's start-up script, in registration order.
  view->AddScriptToExecuteOnDocumentCreated(to_wide(page_channel_script()).c_str(), nullptr);
  // Null facilities are skipped, and a facility with an empty script adds nothing.
  for (const auto& facility : facilities_) {
    if (facility == nullptr) continue;
    const std::string source = facility->page_init_script();
    if (!source.empty()) view->AddScriptToExecuteOnDocumentCreated(to_wide(source).c_str(), nullptr);
  }
  if (window.hide_pointer) view->AddScriptToExecuteOnDocumentCreated(to_wide(no_pointer_script()).c_str(), nullptr);
  if (window.silent_printing) {
    view->AddScriptToExecuteOnDocumentCreated(to_wide(silent_print_script()).c_str(), nullptr);
  }

  const std::string label = window.label;
  const std::uint64_t id = window.id;
  auto self = shared_from_this();
  abi::EventToken token{};

  // Cancels, and reports, each navigation of a confined window that `allowed` turns away.
  const auto navigation_guard = [&self, &label, id](auto allowed) {
    return make_callback<abi::ICoreWebView2NavigationStartingEventHandler, abi::IID_NAVIGATION_STARTING,
                         abi::ICoreWebView2*, abi::ICoreWebView2NavigationStartingEventArgs*>(
        [self, label, id, allowed](abi::ICoreWebView2*, abi::ICoreWebView2NavigationStartingEventArgs* args) {
          HostWindow* host = self->live_window(label, id);
          // Windows without an allowed origin are not confined, so every navigation goes through
          // unchecked.
          if (host == nullptr || host->allowed_origin.empty()) return S_OK;
          LPWSTR uri = nullptr;
          args->get_Uri(&uri);
          const std::string address = take_text(uri);
          if (allowed(*host, address)) return S_OK;
          report_refused_navigation(*host, address);
          args->put_Cancel(TRUE);
          return S_OK;
        });
  };
  // The page keeps to the service's origin; a frame in it may load anything but local files and
  // the browser's own pages.
  view->add_NavigationStarting(navigation_guard([](HostWindow& host, const std::string& address) {
                                 // The top-level page must stay on the allowed origin; an accepted
                                 // navigation clears the last refused address.
                                 if (!is_same_origin(address, host.allowed_origin)) return false;
                                 host.last_refused.clear();
                                 return true;
                               }).get(),
                               &token);
  // Frames may load any origin; only local files and the browser's own pages, except about:srcdoc,
  // are refused.
  view->add_FrameNavigationStarting(
      navigation_guard([](HostWindow&, const std::string& address) { return !is_never_shown(address); }).get(),
      &token);
  view->add_NavigationCompleted(
      make_callback<abi::ICoreWebView2NavigationCompletedEventHandler, abi::IID_NAVIGATION_COMPLETED,
                    abi::ICoreWebView2*, abi::ICoreWebView2NavigationCompletedEventArgs*>(
          [self, label, id](abi::ICoreWebView2* sender, abi::ICoreWebView2NavigationCompletedEventArgs* args) {
            HostWindow* host = self->live_window(label, id);
            if (host == nullptr) return S_OK;
            BOOL success = FALSE;
            args->get_IsSuccess(&success);
            LPWSTR source = nullptr;
            sender->get_Source(&source);
            const std::string address = take_text(source);
            // last_page is kept only for successful loads inside the allowed origin, so a reload
            // after a crash never returns to a refused or failed address.
            if (success && (host->allowed_origin.empty() || is_same_origin(address, host->allowed_origin))) {
              host->last_page = address;
            }
            if (self->page_loaded_) self->page_loaded_(label, success != FALSE);
            return S_OK;
          })
          .get(),
      &token);
  view->add_PermissionRequested(
      make_callback<abi::ICoreWebView2PermissionRequestedEventHandler, abi::IID_PERMISSION_REQUESTED,
                    abi::ICoreWebView2*, abi::ICoreWebView2PermissionRequestedEventArgs*>(
          [self, label, id](abi::ICoreWebView2*, abi::ICoreWebView2PermissionRequestedEventArgs* args) {
            abi::PermissionKind kind = abi::PERMISSION_UNKNOWN;
            args->get_PermissionKind(&kind);
            HostWindow* host = self->live_window(label, id);
            // With the window gone, every request is denied; otherwise the window's allowed list
            // decides.
            const abi::PermissionState state =
                host != nullptr ? decide_permission(kind, host->allowed_permissions) : abi::PERMISSION_DENY;
            args->put_State(state);
            diagnostic(state == abi::PERMISSION_ALLOW
                           ? "permiso concedido a la p\xC3\xA1gina por la pol\xC3\xADtica: " + permission_label(kind)
                           : "permiso denegado a la p\xC3\xA1gina: " + permission_label(kind));
            return S_OK;
          })
          .get(),
      &token);
  // Marking the request handled without giving a new window means no pop-up window ever opens.
  view->add_NewWindowRequested(
      make_callback<abi::ICoreWebView2NewWindowRequestedEventHandler, abi::IID_NEW_WINDOW_REQUESTED,
                    abi::ICoreWebView2*, abi::ICoreWebView2NewWindowRequestedEventArgs*>(
          [](abi::ICoreWebView2*, abi::ICoreWebView2NewWindowRequestedEventArgs* args) {
            // Handled without a new window given: nothing opens.
            args->put_Handled(TRUE);
            return S_OK;
          })
          .get(),
      &token);
  view->add_ProcessFailed(
      make_callback<abi::ICoreWebView2ProcessFailedEventHandler, abi::IID_PROCESS_FAILED, abi::ICoreWebView2*,
                    abi::ICoreWebView2ProcessFailedEventArgs*>(
          [self, label, id](abi::ICoreWebView2*, abi::ICoreWebView2ProcessFailedEventArgs* args) {
            abi::ProcessFailedKind kind = abi::BROWSER_PROCESS_EXITED;
            args->get_ProcessFailedKind(&kind);
            self->process_failed(label, id, kind);
            return S_OK;
          })
          .get(),
      &token);
  view->add_WebMessageReceived(
      make_callback<abi::ICoreWebView2WebMessageReceivedEventHandler, abi::IID_WEB_MESSAGE_RECEIVED,
                    abi::ICoreWebView2*, abi::ICoreWebView2WebMessageReceivedEventArgs*>(
          [self, label, id](abi::ICoreWebView2* sender, abi::ICoreWebView2WebMessageReceivedEventArgs* args) {
            LPWSTR json = nullptr;
            if (FAILED(args->get_WebMessageAsJson(&json))) return S_OK;
            const std::string message = take_text(json);
            if (HostWindow* host = self->live_window(label, id);
                host != nullptr && host->silent_printing && is_print_request(message)) {
              print_silently(sender, self->environment_.get(), *host->silent_printing);
              return S_OK;
            }
            const std::string reply = answer_page_message(message);
            // An empty reply means nothing is sent back to the page.
            if (!reply.empty()) sender->PostWebMessageAsJson(to_wide(reply).c_str());
            return S_OK;
          })
          .get(),
      &token);

  // The built-in pages, served from memory.
  const std::wstring filter = to_wide(std::string(BUILTIN_ORIGIN) + "/*");
  // Only requests to the built-in origin reach the handler; the handler checks the origin again
  // before serving.
  view->AddWebResourceRequestedFilter(filter.c_str(), abi::RESOURCE_CONTEXT_ALL);
  view->add_WebResourceRequested(
      make_callback<abi::ICoreWebView2WebResourceRequestedEventHandler, abi::IID_WEB_RESOURCE_REQUESTED,
                    abi::ICoreWebView2*, abi::ICoreWebView2WebResourceRequestedEventArgs*>(
          [self](abi::ICoreWebView2*, abi::ICoreWebView2WebResourceRequestedEventArgs* args) {
            ComRef<abi::ICoreWebView2WebResourceRequest> request;
            if (FAILED(args->get_Request(request.receive())) || !request || !self->environment_) return S_OK;
            LPWSTR uri = nullptr;
            request->get_Uri(&uri);
            const std::string address = take_text(uri);
            if (!is_same_origin(address, origin_of(BUILTIN_ORIGIN))) return S_OK;
            auto served = serve_builtin(self->configuration_.builtin_content, path_of(address));
            ComRef<abi::ICoreWebView2WebResourceResponse> response;
            // A page that cannot be served gets a 500 response.
            if (!served) {
              self->environment_->CreateWebResourceResponse(nullptr, 500, L"Internal Server Error", L"",
                                                            response.receive());
            } else {
              // The body is copied into a memory stream; the handler's own reference is released
              // once the response has been created.
              IStream* stream = SHCreateMemStream(served->body.data(), static_cast<UINT>(served->body.size()));
              const std::wstring headers = to_wide("Content-Type: " + served->content_type);
              self->environment_->CreateWebResourceResponse(stream, 200, L"OK", headers.c_str(), response.receive());
              if (stream != nullptr) stream->Release();
            }
            if (response) args->put_Response(response.get());
            return S_OK;
          })
          .get(),
      &token);
}

void WebView2Backend::process_failed(const std::string& label, std::uint64_t id, abi::ProcessFailedKind kind) {
  HostWindow* window = live_window(label, id);
  if (window == nullptr || ending_ || cleaning_up_) return;
  // When the browser process exits, every view it hosted is gone too: each window is marked so
  // that reload builds a new view, and the environment is dropped so the next attach creates a new
  // one.
  if (kind == abi::BROWSER_PROCESS_EXITED) {
    // Every view of the environment went with its browser process.
    for (auto& [other_label, other] : windows_) other->browser_ended = true;
    environment_.reset();
  }
  // Listeners learn only that this window lost its content; bringing it back is left to a reload.
  deliver(RunEvent{RunEventKind::WebContentEnded, label, 0});
}

void WebView2Backend::reload(const std::string& label, std::uint64_t id) {
  HostWindow* window = live_window(label, id);
  if (window == nullptr) return;
  // With the browser still running, a plain reload is enough.
  if (!window->browser_ended && window->view) {
    window->view->Reload();
    return;
  }
  // A new browser process, a new view in the same window, on the page it last showed.
  if (window->controller) window->controller->Close();
  window->view.reset();
  window->controller.reset();
  attach_web_view(label, id);
}

void WebView2Backend::window_resized(HostWindow* window) {
  if (window != nullptr && window->controller) window->controller->put_Bounds(client_area(window->window));
}

void WebView2Backend::destroy_window(const std::string& label, std::uint64_t id) {
  // Only the native window is destroyed here; window_destroyed removes the table entry when the
  // window is torn down.
  if (HostWindow* window = live_window(label, id)) DestroyWindow(window->window);
}

void WebView2Backend::raise_window(const std::string& label, std::uint64_t id) {
  HostWindow* window = live_window(label, id);
  if (window == nullptr) return;
  if (IsIconic(window->window)) ShowWindow(window->window, SW_RESTORE);
  SetForegroundWindow(window->window);
}

void WebView2Backend::window_destroyed(HostWindow* window) {
  // The screen may blank again once the window is gone.
  window->screen_kept_on.reset();  // the screen may blank again once the window is gone
  const std::string label = window->label;
  const std::uint64_t id = window->id;
  // The label is released before the table is checked, so a window destroyed outside close_window
  // frees its label too.
  release_label(label, id);
  const auto it = windows_.find(label);
  // The entry may already belong to a newer window with the same label; then that window is left
  // alone.
  if (it == windows_.end() || it->second.get() != window) return;
  if (window->controller) window->controller->Close();
  windows_.erase(it);
  // While ending or cleaning up no events are sent, and closing the last window does not start a
  // second exit.
  if (ending_ || cleaning_up_) return;
  deliver(RunEvent{RunEventKind::WindowClosed, label, 0});
  // Closing the last window ends the loop with code 0 and the LastWindowClosed cause.
  if (windows_.empty()) end_loop(0, false, ExitCause{ExitCause::Kind::LastWindowClosed});
}

void WebView2Backend::end_loop(int code, bool restart, ExitCause cause, std::string restart_program) {
  // Only the first call counts, so a later exit or restart cannot replace an outcome already
  // recorded.
  if (ending_) return;
  ending_ = true;
  outcome_ = LoopOutcome{code, restart, std::move(restart_program), cause};
  // The queue is closed before listeners hear of the exit, so no new work can be posted from then
  // on.
  queue_->close();
  deliver(RunEvent{RunEventKind::ExitRequested, {}, code, cause});
  // The quit message makes GetMessageW return 0, which ends run_loop.
  PostQuitMessage(code);
}

void WebView2Backend::destroy_all_windows() {
  cleaning_up_ = true;
  while (!windows_.empty()) {
    HWND window = windows_.begin()->second->window;
    DestroyWindow(window);  // its procedure takes it out of the table
    // If the window's procedure did not remove its entry, it is erased here, so the loop cannot
    // spin on the same window.
    if (!windows_.empty() && windows_.begin()->second->window == window) windows_.erase(windows_.begin());
  }
  // Dropped last, after every view that used it has gone.
  environment_.reset();
}

void WebView2Backend::deliver(const RunEvent& event) {
  if (on_run_event_) on_run_event_(AppHandle(shared_from_this()), event);
}

LoopOutcome WebView2Backend::run_loop(RunEventCallback on_run_event) {
  on_run_event_ = std::move(on_run_event);
  MSG message{};
  // The loop stops both on the quit message (0) and on an error (-1); if it ends without end_loop,
  // outcome_ stays at its default.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // After the loop: the queue closes, listeners get Exit with the recorded code and cause, and the
  // windows are destroyed without sending WindowClosed.
  queue_->close();
  deliver(RunEvent{RunEventKind::Exit, {}, outcome_.exit_code, outcome_.cause});
  destroy_all_windows();
  return outcome_;
}

}  // namespace zelmo::framework::webview2
