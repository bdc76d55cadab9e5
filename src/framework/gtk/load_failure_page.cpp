// The load-failure page: a top-frame load of the service that is refused, answers with a
// server error or an empty page, or has no answer in time, shows the shell's page at the
// address that failed (so the window keeps that address, its history entry and its
// lock-down). The shell then asks for that address itself, every few seconds, and goes back
// to it only once it answers with a page, so the window never flashes blank between tries.
#include "framework/gtk/load_failure_page.hpp"

#include "framework/gtk/signal.hpp"
#include "framework/gtk/web_origin.hpp"
#include "framework/load_failure.hpp"
#include "platform/console.hpp"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>

namespace zelmo::framework::gtk {
namespace {

constexpr const char* WATCH_KEY = "zelmo-load-failure-watch";
// The page's time is set from a world of its own: the page itself runs no script.
constexpr const char* PAGE_WORLD = "zelmo-reconexion";

struct Watch {
  WebKitWebView* view;  // not owned: the watch lives on the view
  LoadFailureRules rules;
  GCancellable* cancellable = g_cancellable_new();  // ends every pending call with the view
  SoupSession* session = nullptr;                   // the retries' own; made at the first
  std::string failed_address;  // the address the page stands for; empty while none
  bool in_outage = false;      // from the first failure until a page of the service shows
  bool own_load_pending = false;  // the page was asked for and has not started yet
  bool showing_own_page = false;  // the top frame's current load is the page
  std::optional<std::string> refusal;  // why the load that fails next is a failure of ours
  guint answer_timer = 0;
  guint retry_timer = 0;
  bool retrying = false;
  unsigned load_serial = 0;  // counts the top frame's loads other than the page

  Watch(WebKitWebView* watched, LoadFailureRules given) : view(watched), rules(std::move(given)) {}
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  ~Watch() {
    g_cancellable_cancel(cancellable);
    if (answer_timer != 0) g_source_remove(answer_timer);
    if (retry_timer != 0) g_source_remove(retry_timer);
    if (session != nullptr) g_object_unref(session);
    g_object_unref(cancellable);
  }
};

// An asynchronous call's ticket: the watch may be gone by its answer, which the cancellable
// (kept alive here) says before anything of the watch is touched.
struct Call {
  Watch* watch;
  GCancellable* cancellable;
  SoupMessage* message = nullptr;
  std::string address;
  unsigned serial = 0;
  Call(Watch& w, std::string at) : watch(&w), cancellable(G_CANCELLABLE(g_object_ref(w.cancellable))), address(std::move(at)) {}
  ~Call() {
    if (message != nullptr) g_object_unref(message);
    g_object_unref(cancellable);
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
};

void diagnostic(const std::string& line) {
  platform::console_write(platform::ConsoleStream::Error, "[webview] " + line + "\n");
  platform::console_flush(platform::ConsoleStream::Error);
}

std::string time_now_text() {
  GDateTime* now = g_date_time_new_now_local();
  gchar* text = g_date_time_format(now, "%H:%M:%S");
  std::string out = text != nullptr ? text : "";
  g_free(text);
  g_date_time_unref(now);
  return out;
}

void stop_answer_timer(Watch& watch) {
  if (watch.answer_timer == 0) return;
  g_source_remove(watch.answer_timer);
  watch.answer_timer = 0;
}

void retry_now(Watch& watch);

void schedule_retry(Watch& watch) {
  if (watch.retry_timer != 0 || watch.retrying || !watch.in_outage) return;
  watch.retry_timer = g_timeout_add_seconds(
      static_cast<guint>(LOAD_RETRY_INTERVAL.count()),
      +[](gpointer data) -> gboolean {
        auto& w = *static_cast<Watch*>(data);
        w.retry_timer = 0;
        retry_now(w);
        return G_SOURCE_REMOVE;
      },
      &watch);
}

void show_page(Watch& watch) {
  const std::string html = load_failure_page_at(watch.rules.page, time_now_text());
  watch.own_load_pending = true;
  webkit_web_view_load_alternate_html(watch.view, html.c_str(), watch.failed_address.c_str(), nullptr);
}

void fail(Watch& watch, const std::string& address, const std::string& reason) {
  if (!watch.in_outage) {
    // One line an outage: the retries that follow say nothing.
    diagnostic("el servicio no responde en " + origin_of(address) + " (" + reason +
               "): se muestra la p\xC3\xA1gina de reconexi\xC3\xB3n y se reintenta cada " +
               std::to_string(LOAD_RETRY_INTERVAL.count()) + " s");
    watch.in_outage = true;
  }
  watch.failed_address = address;
  show_page(watch);
  schedule_retry(watch);
}

void end_outage(Watch& watch) {
  watch.in_outage = false;
  watch.failed_address.clear();
  if (watch.retry_timer != 0) g_source_remove(watch.retry_timer);
  watch.retry_timer = 0;
}

void note_attempt_on_page(Watch& watch) {
  if (!watch.showing_own_page) return;
  const std::string script =
      "(function(){var e=document.getElementById('ultimo-intento');if(e)e.textContent='" + time_now_text() + "';})();";
  webkit_web_view_evaluate_javascript(watch.view, script.c_str(), -1, PAGE_WORLD, nullptr, nullptr, nullptr, nullptr);
}

void retry_answered(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Call> call(static_cast<Call*>(data));
  GError* error = nullptr;
  GBytes* body = soup_session_send_and_read_finish(SOUP_SESSION(source), result, &error);
  const std::size_t body_size = body != nullptr ? g_bytes_get_size(body) : 0;
  if (body != nullptr) g_bytes_unref(body);
  if (error != nullptr) g_error_free(error);
  if (g_cancellable_is_cancelled(call->cancellable)) return;  // the view is gone
  Watch& watch = *call->watch;
  watch.retrying = false;
  if (!watch.in_outage || watch.failed_address != call->address) return;  // over by other means
  if (answers_again(static_cast<int>(soup_message_get_status(call->message)), body_size)) {
    // The address answers: the window goes back to it, and the page stays until it shows.
    webkit_web_view_load_uri(watch.view, watch.failed_address.c_str());
    return;
  }
  note_attempt_on_page(watch);
  schedule_retry(watch);
}

void retry_now(Watch& watch) {
  if (!watch.in_outage || watch.retrying) return;
  if (watch.session == nullptr) {
    watch.session = soup_session_new();
    // The service is on this machine: never through a proxy the session may name.
    soup_session_set_proxy_resolver(watch.session, nullptr);
    soup_session_set_timeout(watch.session, static_cast<guint>(LOAD_RETRY_TIME_LIMIT.count()));
  }
  SoupMessage* message = soup_message_new("GET", watch.failed_address.c_str());
  if (message == nullptr) return;  // not an address soup reads: the page stays, nothing to try
  auto* call = new Call(watch, watch.failed_address);
  call->message = message;
  watch.retrying = true;
  soup_session_send_and_read_async(watch.session, message, G_PRIORITY_DEFAULT, watch.cancellable, retry_answered, call);
}

void body_read(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Call> call(static_cast<Call*>(data));
  gsize length = 0;
  GError* error = nullptr;
  guchar* bytes = webkit_web_resource_get_data_finish(WEBKIT_WEB_RESOURCE(source), result, &length, &error);
  const bool blank = error == nullptr && is_blank_body(std::string_view(reinterpret_cast<const char*>(bytes), length));
  g_free(bytes);
  if (error != nullptr) g_error_free(error);
  if (g_cancellable_is_cancelled(call->cancellable) || error != nullptr) return;
  Watch& watch = *call->watch;
  // Another load may have begun since; then that one decides.
  const char* now = webkit_web_view_get_uri(watch.view);
  if (watch.own_load_pending || watch.showing_own_page || watch.load_serial != call->serial || now == nullptr ||
      call->address != now)
    return;
  if (blank) {
    fail(watch, call->address, "p\xC3\xA1gina vac\xC3\xAD" "a");
    return;
  }
  if (watch.in_outage) end_outage(watch);
}

gboolean answer_time_over(gpointer data) {
  auto& watch = *static_cast<Watch*>(data);
  watch.answer_timer = 0;
  watch.refusal = "sin respuesta en " + std::to_string(LOAD_ANSWER_TIME_LIMIT.count()) + " s";
  // The load fails as stopped, and its failure shows the page.
  webkit_web_view_stop_loading(watch.view);
  return G_SOURCE_REMOVE;
}

void watch_loads(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto& watch = *static_cast<Watch*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  const std::string address = uri != nullptr ? uri : "";
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      stop_answer_timer(watch);
      watch.refusal.reset();
      if (watch.own_load_pending) {
        watch.own_load_pending = false;
        watch.showing_own_page = true;
        return;
      }
      watch.showing_own_page = false;
      ++watch.load_serial;
      if (!is_same_origin(address, watch.rules.origin)) return;
      watch.answer_timer =
          g_timeout_add_seconds(static_cast<guint>(LOAD_ANSWER_TIME_LIMIT.count()), answer_time_over, &watch);
      return;
    case WEBKIT_LOAD_REDIRECTED:
      return;
    case WEBKIT_LOAD_COMMITTED:
      stop_answer_timer(watch);
      return;
    case WEBKIT_LOAD_FINISHED: {
      stop_answer_timer(watch);
      // The end of a load that failed, with the page already asked for, is no page either.
      if (watch.own_load_pending || watch.showing_own_page || !is_same_origin(address, watch.rules.origin)) return;
      WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
      if (resource == nullptr) return;
      auto* call = new Call(watch, address);
      call->serial = watch.load_serial;
      webkit_web_resource_get_data(resource, watch.cancellable, body_read, call);
      return;
    }
  }
}

gboolean refuse_failed_response(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto& watch = *static_cast<Watch*>(data);
  auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) return FALSE;
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
  const char* address = webkit_uri_response_get_uri(response);
  if (address == nullptr || !is_same_origin(address, watch.rules.origin)) return FALSE;
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  const auto length = content_length_value(headers != nullptr ? soup_message_headers_get_one(headers, "Content-Length") : nullptr);
  auto reason = failed_response_reason(static_cast<int>(webkit_uri_response_get_status_code(response)), length);
  if (!reason) return FALSE;
  // Refused, the load fails without showing anything; its failure shows the page.
  watch.refusal = std::move(reason);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

bool is_stopped_load(const GError* error) {
  return error != nullptr && ((error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED) ||
                              g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
                              error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_DOWNLOAD_ERROR);
}

gboolean show_page_on_failure(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer data) {
  auto& watch = *static_cast<Watch*>(data);
  stop_answer_timer(watch);
  const std::string address = failing_uri != nullptr ? failing_uri : "";
  std::optional<std::string> reason = std::move(watch.refusal);
  watch.refusal.reset();
  if (!is_same_origin(address, watch.rules.origin)) return FALSE;
  if (watch.own_load_pending || watch.showing_own_page) {
    // The page itself was stopped (another load began): nothing to show instead.
    watch.own_load_pending = false;
    return FALSE;
  }
  if (!reason) {
    // A load stopped on purpose, a download, a refusal of the rules: not a failure to show.
    if (is_stopped_load(error)) return FALSE;
    reason = "no se pudo conectar";
  }
  fail(watch, address, *reason);
  return TRUE;
}

}  // namespace

void show_load_failures(WebKitWebView* view, LoadFailureRules rules) {
  if (rules.origin.empty() || rules.page.empty()) return;
  auto* watch = new Watch(view, std::move(rules));
  g_object_set_data_full(G_OBJECT(view), WATCH_KEY, watch, +[](gpointer data) { delete static_cast<Watch*>(data); });
  connect_signal(view, "decide-policy", refuse_failed_response, watch);
  connect_signal(view, "load-changed", watch_loads, watch);
  connect_signal(view, "load-failed", show_page_on_failure, watch);
}

}  // namespace zelmo::framework::gtk
