// One navigation of a view's main frame, as the view's navigation hook
// judges it (shell/views/webview.h).
#pragma once

#include <string>

namespace telvo::shell {

struct NavigationRequest {
  std::string url;
  // A person's click or key press asked for it. Known only for navigations
  // judged when they are asked for (addresses WebKit cannot load itself and
  // the app pages); false for those judged at their response.
  bool user_gesture = false;
  // The shell itself loads it (create_webview, navigate_webview).
  bool from_shell = false;
  // The view goes back, forward or reloads: it returns to a page it had.
  bool history = false;
};

}  // namespace telvo::shell
