#include "framework/webview2/page_channel.hpp"

#include "config/permissions.hpp"

#include <nlohmann/json.hpp>

namespace zelmo::framework::webview2 {
namespace {

// Arguments travel as JSON data; anything JSON can't carry is dropped rather than leaving
// the call pending. The rejection reason is the refusal text itself, as a string.
constexpr std::string_view INTERNALS_SCRIPT = R"js((function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__ZELMO_INTERNALS__')) return;
  var channel = window.chrome && window.chrome.webview;
  if (!channel) return;
  var waiting = new Map();
  var last = 0;
  function reason(error) { return error instanceof Error ? error.message : error; }
  channel.addEventListener('message', function (event) {
    var reply = event.data;
    if (!reply || typeof reply !== 'object' || typeof reply.zelmoReply !== 'number') return;
    var reject = waiting.get(reply.zelmoReply);
    if (!reject) return;
    waiting.delete(reply.zelmoReply);
    reject(String(reply.error));
  });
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
    var id = ++last;
    return new Promise(function (resolve, reject) {
      waiting.set(id, reject);
      try {
        channel.postMessage({zelmoCall: id, cmd: name, args: data});
      } catch (error) {
        waiting.delete(id);
        reject(reason(error));
      }
    });
  }
  Object.defineProperty(window, '__ZELMO_INTERNALS__', {
    value: Object.freeze({invoke: invoke}), writable: false, configurable: false, enumerable: false
  });
})();
)js";

// The command name as the page sent it; anything but a string as JSON writes it.
std::string command_name(const nlohmann::json& command) {
  if (command.is_string()) return command.get<std::string>();
  return command.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string_view page_channel_script() { return INTERNALS_SCRIPT; }

std::string answer_page_message(std::string_view message_json) {
  const auto message = nlohmann::json::parse(message_json, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return {};
  const auto call = message.find("zelmoCall");
  if (call == message.end() || !call->is_number_integer()) return {};
  const auto command = message.find("cmd");
  const std::string name = command == message.end() ? std::string() : command_name(*command);
  // No capability grants anything: nothing is looked up and nothing runs.
  nlohmann::json reply{{"zelmoReply", *call}, {"error", config::command_refusal(name)}};
  return reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace zelmo::framework::webview2
