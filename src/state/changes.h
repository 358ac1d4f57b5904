// Features announce that a part of AppState changed; one listener (the bar
// module, bar/bar_listener.h) decides what to show and when. So the features
// that change tabs or the theme need not know the bar.
//
//   state->tabs.active = id;            // under the tabs lock
//   state::announce(app, Change::Tabs); // after releasing it
#pragma once

#include <functional>

#include "shell/core/application.h"

namespace telvo::state {

enum class Change {
  // The tab list, the active tab, a title, an unread count or a colour.
  Tabs,
  // The theme stored in AppState.
  Theme,
  // The update status stored in AppState.
  Update,
};

using ChangeListener = std::function<void(const shell::AppHandle& app, Change change)>;

// Registers the application's one listener (the first wins).
void listen_for_changes(const shell::AppHandle& app, ChangeListener listener);

// Tells the listener, if any, on the calling thread. Hold no AppState lock.
void announce(const shell::AppHandle& app, Change change);

}  // namespace telvo::state
