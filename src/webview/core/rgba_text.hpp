// The pixels of an image as the page gets them: the JSON text of an array of
// numbers, one a byte, four a pixel, row after row ("[0,12,255,255]"),
// exactly as the JSON library would write that array. Made straight from the
// pixels: the library's array would cost 16 bytes a pixel byte, and its copies
// several times that.
//
// Threads: any; the image must not change meanwhile (images a page holds never do).
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <optional>
#include <string>

namespace tavro::webview::core {

// Nothing when there is not memory enough for the text. `pixbuf` has 4
// channels of 8 bits.
std::optional<std::string> rgba_json_text(const GdkPixbuf* pixbuf);

}  // namespace tavro::webview::core
