#include "state/changes.h"

#include <memory>
#include <utility>

#include "shell/core/managed_state.h"

namespace telvo::state {
namespace {

// The registered listener, as managed state.
struct Listener {
  ChangeListener call;
};

}  // namespace

void listen_for_changes(const shell::AppHandle& app, ChangeListener listener) {
  shell::manage(app, std::make_shared<Listener>(Listener{std::move(listener)}));
}

void announce(const shell::AppHandle& app, Change change) {
  if (auto listener = shell::try_state<Listener>(app)) listener->call(app, change);
}

}  // namespace telvo::state
