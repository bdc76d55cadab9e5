#include "framework/gtk/page_channel.hpp"

#include "config/permissions.hpp"
#include "framework/gtk/signal.hpp"

#include <webkit2/webkit2.h>

#include <string>

namespace zelmo::framework::gtk {
namespace {

// Page side of the channel. Arguments travel as JSON data: WebKit leaves a message it can't
// serialise (a function, a DOM node) unanswered, so anything JSON can't carry is dropped rather
// than leaving the call pending; no operation reads the arguments and the answer must not
// depend on them. The rejection reason is the refusal text itself, as a string.
constexpr const char* INTERNALS_SCRIPT = R"js((function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__ZELMO_INTERNALS__')) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.zelmo;
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
  function reason(error) { return error instanceof Error ? error.message : error; }
  function invoke(cmd, args) {
    var name;
    try {
      name = typeof cmd === 'string' ? cmd : String(cmd);
    } catch (error) {
      return Promise.reject(reason(error));
    }
    var data = null;
    try {
      var json = JSON.stringify(args === undefined ? null : args);
      data = json === undefined ? null : JSON.parse(json);
    } catch (notJson) {
      data = null;
    }
    var pending;
    try {
      pending = post({cmd: name, args: data});
    } catch (error) {
      return Promise.reject(reason(error));
    }
    return Promise.resolve(pending).then(undefined, function (error) { throw reason(error); });
  }
  Object.defineProperty(window, '__ZELMO_INTERNALS__', {
    value: Object.freeze({invoke: invoke}), writable: false, configurable: false, enumerable: false
  });
})();
)js";

constexpr const char* INSTALLED_MARK = "zelmo-page-channel-installed";

// The command name as the page sent it: the message's "cmd" member, or the message itself
// when a page posts a bare value. Anything else is converted as JavaScript's String() does.
std::string command_name(JSCValue* message) {
  JSCValue* name = message;
  JSCValue* member = nullptr;
  if (jsc_value_is_object(message)) {
    member = jsc_value_object_get_property(message, "cmd");
    name = member;
  }
  std::string text;
  if (GBytes* bytes = jsc_value_to_string_as_bytes(name)) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    if (data != nullptr) text.assign(data, size);
    g_bytes_unref(bytes);
  }
  if (member != nullptr) g_object_unref(member);
  // The reply's error text is a C string: a NUL inside the name would cut the refusal short
  // (losing its verdict), so it stands as U+FFFD instead.
  for (std::size_t at = text.find('\0'); at != std::string::npos; at = text.find('\0', at + 3))
    text.replace(at, 1, "\xEF\xBF\xBD");
  return text;
}

gboolean on_page_message(WebKitUserContentManager* /*manager*/, JSCValue* message,
                         WebKitScriptMessageReply* reply, gpointer /*unused*/) {
  // No capability grants anything, so nothing is looked up and nothing runs: the call is
  // answered with its refusal and leaves no trace in the shell.
  const std::string refusal = config::command_refusal(command_name(message));
  webkit_script_message_reply_return_error_message(reply, refusal.c_str());
  return TRUE;
}

void add_document_start_script(WebKitUserContentManager* manager, const char* source) {
  WebKitUserScript* script =
      webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

}  // namespace

void install_page_channel(WebKitUserContentManager* manager,
                          std::span<const std::unique_ptr<Facility>> facilities) {
  if (manager == nullptr) return;
  auto* object = reinterpret_cast<GObject*>(manager);
  if (g_object_get_data(object, INSTALLED_MARK) != nullptr) return;
  g_object_set_data(object, INSTALLED_MARK, const_cast<char*>(INSTALLED_MARK));

  const std::string channel(PAGE_CHANNEL_NAME);
  const std::string signal = "script-message-with-reply-received::" + channel;
  connect_signal(manager, signal.c_str(), on_page_message, nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, channel.c_str(), nullptr);

  add_document_start_script(manager, INTERNALS_SCRIPT);
  for (const auto& facility : facilities) {
    if (facility == nullptr) continue;
    const std::string source = facility->page_init_script();
    if (!source.empty()) add_document_start_script(manager, source.c_str());
  }
}

}  // namespace zelmo::framework::gtk
