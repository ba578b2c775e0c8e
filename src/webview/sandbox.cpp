// Web content runs in WebKit's web-process sandbox (bubblewrap with
// xdg-dbus-proxy in front of the session bus): a page, or a renderer exploit
// in it, sees none of the user's files. Everything the shell itself does with
// files stays in this process.
#include "app_state.hpp"

namespace tavro::webview {

void enable_sandbox(WebKitWebContext* context) {
  webkit_web_context_set_sandbox_enabled(context, TRUE);
}

}  // namespace tavro::webview
