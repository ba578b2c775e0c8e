// The page-side global interface of the layer: the script an application puts
// into its context's global script list so that pages get `window.__TAVRO__`
// (core.invoke(name, args) -> Promise; event.listen/unlisten/emit/emit_to).
// Immutable text: any thread.
#pragma once

#include <string_view>

namespace tavro::webview {

std::string_view global_interface_script();

}  // namespace tavro::webview
