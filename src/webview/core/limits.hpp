// The bounds on what one page can make the core set hold or do at once. Each
// is far past what a real panel needs, and each is refused at once with a
// text that names it.
#pragma once

#include <cstddef>

namespace tavro::webview::core {

// Either side of one image, in pixels.
inline constexpr int kMaxImageSide = 16384;
// An image file a page names, in bytes: as much as it may pass as raw bytes.
inline constexpr std::size_t kMaxImageFileBytes = std::size_t{128} << 20;
// Image jobs of one web view that run off the main thread (loading a file,
// copying pixels out), the one running and those waiting behind it.
inline constexpr std::size_t kMaxImageJobs = 64;

}  // namespace tavro::webview::core
