#pragma once
// Values registered on the running application by type and looked up by type from any thread.

#include <any>
#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace zelmo::framework {

class StateRegistry {
 public:
  // Registers `value` for T. Returns false (and changes nothing) when T already has a value.
  template <typename T>
  bool manage(std::shared_ptr<T> value) {
    std::scoped_lock lock(mutex_);
    return values_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  // The value registered for T, or null.
  template <typename T>
  std::shared_ptr<T> try_get() const {
    std::scoped_lock lock(mutex_);
    const auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::type_index, std::any> values_;
};

}  // namespace zelmo::framework
