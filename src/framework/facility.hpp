#pragma once
// A facility registered with the application builder (child processes, message dialogs,
// updater). Facilities add start-up scripts to every page and may hold settings.

#include <string>
#include <string_view>

namespace zelmo::framework {

class Facility {
 public:
  virtual ~Facility() = default;
  // Short name, as pages address it after "plugin:" ("process", "dialog", "updater").
  virtual std::string_view name() const = 0;
  // Script injected into every page before its own scripts run; empty for none.
  virtual std::string page_init_script() const { return {}; }
};

}  // namespace zelmo::framework
