// Application state registered by type: one value per type, found again by
// type from any thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

#include "shell/core/application.h"

namespace telvo::shell {

class ManagedState {
 public:
  // Keeps the first value registered for a type; false when one was there.
  template <typename T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return values_.emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  template <typename T>
  std::shared_ptr<T> find() const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> values_;
};

ManagedState& managed_state(const AppHandle& app);

// Registers `value` as the application's state of type T (the first wins).
template <typename T>
bool manage(const AppHandle& app, std::shared_ptr<T> value) {
  return managed_state(app).manage<T>(std::move(value));
}

// The registered state of type T, or null.
template <typename T>
std::shared_ptr<T> try_state(const AppHandle& app) {
  return managed_state(app).find<T>();
}

}  // namespace telvo::shell
