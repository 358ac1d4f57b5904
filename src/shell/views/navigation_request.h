// One navigation of a view's main frame, as the view's navigation hook
// judges it, and one download, as its download check does (shell/views/webview.h).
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

// A download that a page of the view starts, as the view's download check
// judges it before anything is written (shell/views/webview.h).
struct DownloadRequest {
  // The address the download fetches (a blob: address carries the origin
  // of the document that made it).
  std::string url;
  // The latest navigation of this address that a page of the view asked for
  // (any frame's, a link's download among them) came from a person's click or
  // key press. False when the view saw no such navigation.
  bool user_gesture = false;
};

}  // namespace telvo::shell
