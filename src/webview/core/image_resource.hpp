// An image a page holds: a GdkPixbuf with alpha, 8 bits per sample.
//
// Threads: main thread only.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <tavro/handle.hpp>

#include "resource_table.hpp"

namespace tavro::webview::core {

struct ImageResource : Resource {
  explicit ImageResource(GObjectRef<GdkPixbuf> image) : pixbuf(std::move(image)) {}
  GObjectRef<GdkPixbuf> pixbuf;
};

}  // namespace tavro::webview::core
