// The default window icon, given to every window that has none of its own.
#include "app_state.hpp"

namespace tavro::webview {

void apply_default_icon(const Icon& icon) {
  const auto expected = static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4;
  if (icon.width <= 0 || icon.height <= 0 || icon.rgba.size() != expected) return;  // no usable icon
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GObjectRef<GdkPixbuf> pixbuf = GObjectRef<GdkPixbuf>::adopt(
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4));
  g_bytes_unref(bytes);
  if (pixbuf) gtk_window_set_default_icon(pixbuf.get());
}

}  // namespace tavro::webview
