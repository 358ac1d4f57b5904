// Owning handles for the WebKitGTK and libsoup boxed types that the shell
// keeps or hands over (GObject-based WebKit types use GObjectPtr from
// shell/core/glib_ptr.h).
#pragma once

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <memory>

namespace telvo::shell {

struct WebKitUserScriptUnref {
  void operator()(WebKitUserScript* script) const {
    if (script) webkit_user_script_unref(script);
  }
};
using WebKitUserScriptPtr = std::unique_ptr<WebKitUserScript, WebKitUserScriptUnref>;

struct WebKitScriptMessageReplyUnref {
  void operator()(WebKitScriptMessageReply* reply) const {
    if (reply) webkit_script_message_reply_unref(reply);
  }
};
using WebKitScriptMessageReplyPtr =
    std::unique_ptr<WebKitScriptMessageReply, WebKitScriptMessageReplyUnref>;

struct SoupMessageHeadersUnref {
  void operator()(SoupMessageHeaders* headers) const {
    if (headers) soup_message_headers_unref(headers);
  }
};
using SoupMessageHeadersPtr = std::unique_ptr<SoupMessageHeaders, SoupMessageHeadersUnref>;

struct WebKitSecurityOriginUnref {
  void operator()(WebKitSecurityOrigin* origin) const {
    if (origin) webkit_security_origin_unref(origin);
  }
};
using WebKitSecurityOriginPtr = std::unique_ptr<WebKitSecurityOrigin, WebKitSecurityOriginUnref>;

}  // namespace telvo::shell
