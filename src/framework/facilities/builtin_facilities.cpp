#include "framework/facilities/builtin_facilities.hpp"

namespace zelmo::framework {
namespace {

class NamedFacility final : public Facility {
 public:
  explicit NamedFacility(std::string_view name) : name_(name) {}
  std::string_view name() const override { return name_; }

 private:
  std::string_view name_;
};

}  // namespace

std::unique_ptr<Facility> make_child_process_facility() { return std::make_unique<NamedFacility>("shell"); }
std::unique_ptr<Facility> make_message_dialog_facility() { return std::make_unique<NamedFacility>("dialog"); }
std::unique_ptr<Facility> make_updater_facility() { return std::make_unique<NamedFacility>("updater"); }

}  // namespace zelmo::framework
