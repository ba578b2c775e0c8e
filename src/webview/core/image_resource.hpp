// An image a page holds: a GdkPixbuf with alpha, 8 bits per sample. Its
// pixels never change once it is held, so a copy may read them on a worker.
//
// Threads: main thread only.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <tavro/handle.hpp>

#include "resource_table.hpp"

namespace tavro::webview::core {

struct ImageResource : Resource {
  explicit ImageResource(GObjectRef<GdkPixbuf> image) : pixbuf(std::move(image)) {}
  GObject* object() const override { return G_OBJECT(pixbuf.get()); }
  std::uint64_t pixels() const override {
    return std::uint64_t(gdk_pixbuf_get_width(pixbuf.get())) *
           std::uint64_t(gdk_pixbuf_get_height(pixbuf.get()));
  }
  GObjectRef<GdkPixbuf> pixbuf;
};

}  // namespace tavro::webview::core
