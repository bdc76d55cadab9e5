#include "framework/facilities/builtin_facilities.hpp"

#include <string>

namespace zelmo::framework {
namespace {

// Links that would leave the application for the system's browser, mail or phone program
// are handed to the open operation instead of opening a window. That operation, like
// every other, is refused for pages, so such a click does nothing at all.
constexpr std::string_view CHILD_PROCESS_SCRIPT = R"js((function () {
  'use strict';
  var internals = window.__ZELMO_INTERNALS__;
  if (!internals) return;
  var invoke = internals.invoke;
  var openedBySystem = /^(https?:\/\/|mailto:|tel:)/;
  window.addEventListener('click', function (event) {
    var origin = event.target;
    var link = origin && typeof origin.closest === 'function' ? origin.closest('a') : null;
    if (!link || link.target !== '_blank') return;
    var address = link.href;
    if (typeof address !== 'string' || !openedBySystem.test(address)) return;
    event.preventDefault();
    invoke('plugin:shell|open', {path: address}).then(undefined, function () {});
  }, true);
})();
)js";

// alert and confirm become calls of the dialog operations. alert hands its text over and
// returns at once, so a page is never held by a dialog; confirm answers with a promise.
constexpr std::string_view MESSAGE_DIALOG_SCRIPT = R"js((function () {
  'use strict';
  var internals = window.__ZELMO_INTERNALS__;
  if (!internals) return;
  var invoke = internals.invoke;
  function text(args) { return args.length === 0 ? '' : String(args[0]); }
  window.alert = function alert(message) {
    invoke('plugin:dialog|message', {message: text(arguments)}).then(undefined, function () {});
  };
  window.confirm = async function confirm(message) {
    return invoke('plugin:dialog|confirm', {message: text(arguments)});
  };
})();
)js";

class BuiltinFacility final : public Facility {
 public:
  BuiltinFacility(std::string_view name, std::string_view script) : name_(name), script_(script) {}
  std::string_view name() const override { return name_; }
  std::string page_init_script() const override { return std::string(script_); }

 private:
  std::string_view name_;
  std::string_view script_;
};

}  // namespace

std::unique_ptr<Facility> make_child_process_facility() {
  return std::make_unique<BuiltinFacility>("shell", CHILD_PROCESS_SCRIPT);
}
std::unique_ptr<Facility> make_message_dialog_facility() {
  return std::make_unique<BuiltinFacility>("dialog", MESSAGE_DIALOG_SCRIPT);
}
std::unique_ptr<Facility> make_updater_facility() { return std::make_unique<BuiltinFacility>("updater", std::string_view{}); }

}  // namespace zelmo::framework
