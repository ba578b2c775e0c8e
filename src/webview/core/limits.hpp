// The bounds on what one page can make the core set hold or do at once. Each
// is far past what a real panel needs (a 4K screen is 8.3 million pixels),
// and each is refused at once with a text that names it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavro::webview::core {

// Either side of one image, in pixels.
inline constexpr int kMaxImageSide = 16384;
// One image's pixels: 4096 x 4096, twice a 4K screen (64 MiB as RGBA). A
// page reads an image back as text of up to four bytes a pixel byte, which the
// engine takes over on the main thread: about a second at this size.
inline constexpr std::uint64_t kMaxImagePixels = std::uint64_t{1} << 24;
// The pixels of every image one web view's page has made that is still
// alive, held by the page or in use by a tray icon or a copy: four images at
// the limit (256 MiB as RGBA).
inline constexpr std::uint64_t kMaxWebviewPixels = std::uint64_t{1} << 26;
// Images, menus, menu items and tray icons one web view's page has made that
// are still alive, held by the page or kept by GTK (an item in a menu, a
// submenu, a window's menu bar).
inline constexpr std::size_t kMaxWebviewObjects = 4096;
// An image file a page names, in bytes: as much as it may pass as raw bytes.
inline constexpr std::size_t kMaxImageFileBytes = std::size_t{128} << 20;
// Image jobs of one web view that run off the main thread (loading a file,
// copying pixels out), the one running and those waiting behind it.
inline constexpr std::size_t kMaxImageJobs = 64;

}  // namespace tavro::webview::core
