// A locked-down web view: each way a page or a person at the till could leave the service's
// pages, or reach the machine around them, is closed here, and every refusal that matters
// to whoever reads the log is one "[webview]" line on standard error.
#include "framework/gtk/locked_down_view.hpp"

#include "framework/gtk/signal.hpp"
#include "framework/gtk/web_origin.hpp"
#include "platform/console.hpp"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <string_view>
#include <vector>

namespace zelmo::framework::gtk {
namespace {

constexpr const char* LOCK_DOWN_KEY = "zelmo-lock-down";
constexpr const char* PINCH_GUARD_KEY = "zelmo-pinch-guard";
constexpr const char* REFUSED_DRAG_KEY = "zelmo-refused-drag";  // only compared, never followed
// Mouse buttons 8 and 9 are "back" and "forward" on five-button mice.
constexpr guint BACK_BUTTON = 8;
constexpr guint FORWARD_BUTTON = 9;

struct LockDown {
  LockDownRules rules;
  std::string last_service_page;  // the top frame's last page of the allowed origin
  std::string last_refused;       // so one refused navigation makes one line
};

void diagnostic(const std::string& line) {
  platform::console_write(platform::ConsoleStream::Error, "[webview] " + line + "\n");
  platform::console_flush(platform::ConsoleStream::Error);
}

// What a log line may say about an address: its origin, or its scheme when it has no host.
// Paths and queries can carry a page's own data, which has no place in the log.
std::string address_for_log(std::string_view address) {
  if (std::string origin = origin_of(address); !origin.empty()) return origin;
  const std::string text(address);
  if (text == "about:blank") return text;
  const char* scheme = g_uri_peek_scheme(text.c_str());
  return scheme != nullptr ? std::string(scheme) + ":" : "(una dirección ilegible)";
}

// Addresses no frame of a service page has a use for: local files, and the browser's own
// pages (about:blank above all, a blank till). A frame starts on about:blank by itself,
// without a navigation, so refusing one to it takes nothing from a page. about:srcdoc is a
// frame's inline content, data: and blob: are the page's own content.
bool is_never_shown(const char* address) {
  if (address == nullptr) return false;
  const char* scheme = g_uri_peek_scheme(address);
  if (scheme == nullptr) return false;
  const std::string_view name(scheme);
  return name == "file" || (name == "about" && std::string_view(address) != "about:srcdoc");
}

bool is_entry(WebKitBackForwardListItem* item, std::string_view address) {
  const char* uri = webkit_back_forward_list_item_get_uri(item);
  const char* original = webkit_back_forward_list_item_get_original_uri(item);
  return (uri != nullptr && address == uri) || (original != nullptr && address == original);
}

// Whether a step through history to `address` can be the top frame's: the view's list holds
// the top frame's entries only. A page loaded again from its entry (after its web process
// ended, above all) brings its frames back as history steps too, each to its own content
// (about:srcdoc, data:), which is no entry of the list.
bool is_top_frame_entry(WebKitWebView* view, std::string_view address) {
  WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(view);
  if (WebKitBackForwardListItem* current = webkit_back_forward_list_get_current_item(list);
      current != nullptr && is_entry(current, address))
    return true;
  bool found = false;
  for (GList* (*entries)(WebKitBackForwardList*) : {webkit_back_forward_list_get_back_list, webkit_back_forward_list_get_forward_list}) {
    GList* items = entries(list);
    for (GList* it = items; it != nullptr && !found; it = it->next) {
      found = is_entry(static_cast<WebKitBackForwardListItem*>(it->data), address);
    }
    g_list_free(items);
  }
  return found;
}

void report_refused_navigation(LockDown& lock, const std::string& address) {
  if (address == lock.last_refused) return;
  lock.last_refused = address;
  diagnostic("navegaci\xC3\xB3n rechazada a " + address_for_log(address) + ": la ventana solo muestra " +
             lock.rules.allowed_origin);
}

gboolean decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  auto& lock = *static_cast<LockDown*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* address = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // Which frame a navigation is for is not known at this point, so only what belongs in no
    // frame is refused here: a step through the top frame's history off the service's pages,
    // a local file, a browser page. The top frame's other ways off the origin are stopped
    // further on.
    const bool through_history = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD &&
                                 address != nullptr && is_top_frame_entry(view, address);
    if ((through_history || is_never_shown(address)) && !is_same_origin(address != nullptr ? address : "", lock.rules.allowed_origin)) {
      report_refused_navigation(lock, address != nullptr ? address : "");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) return FALSE;
    const char* address = webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(response_decision));
    if (is_same_origin(address != nullptr ? address : "", lock.rules.allowed_origin)) return FALSE;
    report_refused_navigation(lock, address != nullptr ? address : "");
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;  // new windows: refused where the window is built
}

// The top frame's loads: one that starts (or is redirected) off the allowed origin is
// stopped before it shows; one that got as far as showing is replaced by the last page of
// the service, so the till is never left on a blank or foreign page.
void watch_top_frame(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto& lock = *static_cast<LockDown*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  const std::string address = uri != nullptr ? uri : "";
  const bool allowed = is_same_origin(address, lock.rules.allowed_origin);
  switch (event) {
    case WEBKIT_LOAD_STARTED:
    case WEBKIT_LOAD_REDIRECTED:
      if (allowed) return;
      report_refused_navigation(lock, address);
      webkit_web_view_stop_loading(view);
      return;
    case WEBKIT_LOAD_COMMITTED:
      if (allowed) {
        lock.last_service_page = address;
        lock.last_refused.clear();
        return;
      }
      report_refused_navigation(lock, address);
      webkit_web_view_load_uri(view, lock.last_service_page.empty() ? (lock.rules.allowed_origin + "/").c_str()
                                                                     : lock.last_service_page.c_str());
      return;
    case WEBKIT_LOAD_FINISHED:
      return;
  }
}

// A refused or unreachable page elsewhere fails to load: WebKit would show its error page in
// its place, at that address, so the till would leave the service's page after all.
gboolean keep_page_on_foreign_failure(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError*, gpointer data) {
  auto& lock = *static_cast<LockDown*>(data);
  const std::string address = failing_uri != nullptr ? failing_uri : "";
  if (is_same_origin(address, lock.rules.allowed_origin)) return FALSE;
  report_refused_navigation(lock, address);
  return TRUE;
}

gboolean refuse_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;
}

std::string permission_name(WebKitPermissionRequest* request) {
  const auto is = [request](GType type) { return G_TYPE_CHECK_INSTANCE_TYPE(request, type) != FALSE; };
  if (is(WEBKIT_TYPE_USER_MEDIA_PERMISSION_REQUEST)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (webkit_user_media_permission_is_for_display_device(media)) return "captura de pantalla";
    const bool video = webkit_user_media_permission_is_for_video_device(media);
    const bool audio = webkit_user_media_permission_is_for_audio_device(media);
    return video && audio ? "c\xC3\xA1mara y micr\xC3\xB3" "fono" : video ? "c\xC3\xA1mara" : "micr\xC3\xB3" "fono";
  }
  if (is(WEBKIT_TYPE_GEOLOCATION_PERMISSION_REQUEST)) return "ubicaci\xC3\xB3n";
  if (is(WEBKIT_TYPE_NOTIFICATION_PERMISSION_REQUEST)) return "notificaciones";
  if (is(WEBKIT_TYPE_POINTER_LOCK_PERMISSION_REQUEST)) return "bloqueo del puntero";
  if (is(WEBKIT_TYPE_CLIPBOARD_PERMISSION_REQUEST)) return "portapapeles";
  if (is(WEBKIT_TYPE_DEVICE_INFO_PERMISSION_REQUEST)) return "lista de dispositivos";
  if (is(WEBKIT_TYPE_MEDIA_KEY_SYSTEM_PERMISSION_REQUEST)) return "contenido protegido";
  if (is(WEBKIT_TYPE_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST)) return "datos de otro sitio";
  return G_OBJECT_TYPE_NAME(request);
}

// The names a policy grants permissions by, for a request: all of them must be granted. None:
// a request no name covers (screen capture, the clipboard and the like), which is always denied.
std::vector<std::string_view> permission_names(WebKitPermissionRequest* request) {
  const auto is = [request](GType type) { return G_TYPE_CHECK_INSTANCE_TYPE(request, type) != FALSE; };
  if (is(WEBKIT_TYPE_USER_MEDIA_PERMISSION_REQUEST)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (webkit_user_media_permission_is_for_display_device(media)) return {};
    std::vector<std::string_view> names;
    if (webkit_user_media_permission_is_for_video_device(media)) names.push_back("camera");
    if (webkit_user_media_permission_is_for_audio_device(media)) names.push_back("microphone");
    return names;
  }
  if (is(WEBKIT_TYPE_GEOLOCATION_PERMISSION_REQUEST)) return {"location"};
  if (is(WEBKIT_TYPE_NOTIFICATION_PERMISSION_REQUEST)) return {"notifications"};
  if (is(WEBKIT_TYPE_POINTER_LOCK_PERMISSION_REQUEST)) return {"pointer_lock"};
  return {};
}

bool allowed_by_rules(const LockDown& lock, const std::vector<std::string_view>& names) {
  if (names.empty()) return false;
  return std::ranges::all_of(names, [&lock](std::string_view name) {
    return std::ranges::find(lock.rules.allowed_permissions, name) != lock.rules.allowed_permissions.end();
  });
}

gboolean decide_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
  const auto& lock = *static_cast<const LockDown*>(data);
  if (allowed_by_rules(lock, permission_names(request))) {
    diagnostic("permiso concedido a la p\xC3\xA1gina por la pol\xC3\xADtica: " + permission_name(request));
    webkit_permission_request_allow(request);
    return TRUE;
  }
  diagnostic("permiso denegado a la p\xC3\xA1gina: " + permission_name(request));
  webkit_permission_request_deny(request);
  return TRUE;
}

// navigator.permissions.query() hears what a request would get.
gboolean answer_permission_query(WebKitWebView*, WebKitPermissionStateQuery* query, gpointer data) {
  const auto& lock = *static_cast<const LockDown*>(data);
  const std::string_view asked = webkit_permission_state_query_get_name(query);
  const std::string_view name = asked == "geolocation" ? "location" : asked;
  const bool known = name == "location" || name == "notifications" || name == "camera" || name == "microphone";
  webkit_permission_state_query_finish(query, known && allowed_by_rules(lock, {name}) ? WEBKIT_PERMISSION_STATE_GRANTED
                                                                                      : WEBKIT_PERMISSION_STATE_DENIED);
  return TRUE;
}

// Back and forward by the mouse's side buttons, the keyboard or its media keys. The press
// and the release are both kept from the view, which acts on either.
gboolean swallow_history_buttons(GtkWidget*, GdkEventButton* event, gpointer) {
  return event->button == BACK_BUTTON || event->button == FORWARD_BUTTON ? TRUE : FALSE;
}

gboolean swallow_history_keys(GtkWidget*, GdkEventKey* event, gpointer) {
  const bool alt = (event->state & GDK_MOD1_MASK) != 0;
  switch (event->keyval) {
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left:
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right:
      return alt ? TRUE : FALSE;
    case GDK_KEY_Back:
    case GDK_KEY_Forward:
    case GDK_KEY_ZoomIn:
    case GDK_KEY_ZoomOut:
      return TRUE;
    default:
      return FALSE;
  }
}

// Control and the wheel (or a touchpad's scroll) zooms in most browsers; here it does nothing.
gboolean swallow_zoom_scroll(GtkWidget*, GdkEventScroll* event, gpointer) {
  return (event->state & GDK_CONTROL_MASK) != 0 ? TRUE : FALSE;
}

void keep_zoom_level(WebKitWebView* view, GParamSpec*, gpointer) {
  if (webkit_web_view_get_zoom_level(view) != 1.0) webkit_web_view_set_zoom_level(view, 1.0);
}

// A pinch on a touch screen or touchpad is taken by the window before the view sees it.
void claim_pinch(GtkGesture* gesture, GdkEventSequence*, gpointer) {
  gtk_gesture_set_state(gesture, GTK_EVENT_SEQUENCE_CLAIMED);
}

void guard_against_pinch(GtkWidget* window) {
  GtkGesture* pinch = gtk_gesture_zoom_new(window);
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(pinch), GTK_PHASE_CAPTURE);
  connect_signal(pinch, "begin", claim_pinch, nullptr);
  // GTK 3 leaves a gesture's lifetime to its owner: the window keeps it.
  g_object_set_data_full(G_OBJECT(window), PINCH_GUARD_KEY, pinch, g_object_unref);
}

// Drags from other programs (files from a file manager above all) are refused before the
// view can act on them: a dropped file would otherwise open as a file:// page. Drags within
// the page itself come from the view and still work.
bool dragged_from_elsewhere(GdkDragContext* context) { return gtk_drag_get_source_widget(context) == nullptr; }

void report_refused_drag(GtkWidget* view, GdkDragContext* context) {
  // One line a drag: its motions come many times a second.
  if (g_object_get_data(G_OBJECT(view), REFUSED_DRAG_KEY) == context) return;
  g_object_set_data(G_OBJECT(view), REFUSED_DRAG_KEY, context);
  diagnostic("se rechaz\xC3\xB3 lo que otro programa arrastr\xC3\xB3 sobre la ventana");
}

gboolean refuse_foreign_drag_motion(GtkWidget* view, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!dragged_from_elsewhere(context)) return FALSE;
  report_refused_drag(view, context);
  // No action: the dragging program is told at once that nothing can be dropped here.
  gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
  return TRUE;
}

gboolean refuse_foreign_drop(GtkWidget* view, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!dragged_from_elsewhere(context)) return FALSE;
  report_refused_drag(view, context);
  gtk_drag_finish(context, FALSE, FALSE, time);
  return TRUE;
}

void ignore_foreign_drag_leave(GtkWidget* view, GdkDragContext* context, guint, gpointer) {
  // The view never saw this drag enter: its own handler must not see it leave.
  if (dragged_from_elsewhere(context)) g_signal_stop_emission_by_name(view, "drag-leave");
}

void ignore_foreign_drag_data(GtkWidget* view, GdkDragContext* context, gint, gint, GtkSelectionData*, guint, guint,
                              gpointer) {
  if (dragged_from_elsewhere(context)) g_signal_stop_emission_by_name(view, "drag-data-received");
}

void refuse_download(WebKitWebContext*, WebKitDownload* download, gpointer) {
  const char* address = webkit_uri_request_get_uri(webkit_download_get_request(download));
  diagnostic("descarga cancelada (" + address_for_log(address != nullptr ? address : "") +
             "): la ventana no guarda archivos");
  webkit_download_cancel(download);
}

}  // namespace

void lock_down_web_view(GtkWidget* window, WebKitWebView* view, const LockDownRules& rules) {
  auto* lock = new LockDown{rules, {}, {}};
  // The view owns its rules; the handlers below end with it.
  g_object_set_data_full(G_OBJECT(view), LOCK_DOWN_KEY, lock, +[](gpointer data) { delete static_cast<LockDown*>(data); });

  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, rules.developer_tools ? TRUE : FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

  // A window whose content has no origin (none of the shell's) keeps only the other rules.
  if (!rules.allowed_origin.empty()) {
    connect_signal(view, "decide-policy", decide_policy, lock);
    connect_signal(view, "load-changed", watch_top_frame, lock);
    connect_signal(view, "load-failed", keep_page_on_foreign_failure, lock);
  }
  // A page's own "contextmenu" handlers run in the page before WebKit asks for its menu.
  if (!rules.developer_tools) connect_signal(view, "context-menu", refuse_context_menu, nullptr);
  connect_signal(view, "permission-request", decide_permission, lock);
  connect_signal(view, "query-permission-state", answer_permission_query, lock);

  // Handlers connected here run before the view's own class handlers.
  connect_signal(view, "button-press-event", swallow_history_buttons, nullptr);
  connect_signal(view, "button-release-event", swallow_history_buttons, nullptr);
  connect_signal(view, "key-press-event", swallow_history_keys, nullptr);
  connect_signal(view, "key-release-event", swallow_history_keys, nullptr);
  connect_signal(view, "scroll-event", swallow_zoom_scroll, nullptr);
  connect_signal(view, "notify::zoom-level", keep_zoom_level, nullptr);
  webkit_web_view_set_zoom_level(view, 1.0);
  guard_against_pinch(window);

  connect_signal(view, "drag-motion", refuse_foreign_drag_motion, nullptr);
  connect_signal(view, "drag-drop", refuse_foreign_drop, nullptr);
  connect_signal(view, "drag-leave", ignore_foreign_drag_leave, nullptr);
  connect_signal(view, "drag-data-received", ignore_foreign_drag_data, nullptr);
}

void refuse_downloads(WebKitWebContext* context) { connect_signal(context, "download-started", refuse_download, nullptr); }

}  // namespace zelmo::framework::gtk
