// Threads: main thread only.
#pragma once

namespace tavro::webview::core {

// Whether an X11 system tray owns the tray selection of the default screen.
bool tray_host_running();

}  // namespace tavro::webview::core
