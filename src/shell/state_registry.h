// Managed states: the application's shared objects, one per type, registered once (mostly at start-up) and
// looked up by their type wherever a command or a handler needs them.
//
// Any thread: registration and look-up take the registry's own lock for a moment; a state is readable by
// every thread as soon as it is registered. The states guard their own data.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace velto::shell {

class StateRegistry {
 public:
  StateRegistry() = default;
  StateRegistry(const StateRegistry&) = delete;
  StateRegistry& operator=(const StateRegistry&) = delete;

  // Registers `state` under its type. False, and nothing changes, when a state of that type is registered
  // already: each type is managed once.
  template <class T>
  bool manage(std::shared_ptr<T> state) {
    std::scoped_lock lock{m_mutex};
    return m_states.try_emplace(std::type_index{typeid(T)}, std::move(state)).second;
  }

  // The state of type T, or null when none was registered.
  template <class T>
  std::shared_ptr<T> get() const {
    std::scoped_lock lock{m_mutex};
    auto it = m_states.find(std::type_index{typeid(T)});
    if (it == m_states.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  // Drops every state (at the end of the application, on the main thread).
  void clear() {
    std::map<std::type_index, std::shared_ptr<void>> states;
    {
      std::scoped_lock lock{m_mutex};
      states.swap(m_states);
    }
  }

 private:
  mutable std::mutex m_mutex;
  std::map<std::type_index, std::shared_ptr<void>> m_states;
};

}  // namespace velto::shell
