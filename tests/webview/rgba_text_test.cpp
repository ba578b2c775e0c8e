#include "src/webview/core/rgba_text.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <tavro/handle.hpp>

namespace tavro::webview::core {
namespace {

// What pages got before: the library's text of the packed bytes.
std::string library_text(GdkPixbuf* pixbuf) {
  const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  std::vector<std::uint8_t> packed;
  for (int row = 0; row < height; ++row)
    packed.insert(packed.end(), pixels + row * stride, pixels + row * stride + width * 4);
  return nlohmann::json(packed).dump();
}

TEST(RgbaJsonText, IsWhatTheJsonLibraryWritesForTheBytes) {
  // Every byte value once (8 x 8 pixels), then some.
  auto image = GObjectRef<GdkPixbuf>::adopt(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 8, 9));
  guint8* pixels = gdk_pixbuf_get_pixels(image.get());
  const int stride = gdk_pixbuf_get_rowstride(image.get());
  for (int row = 0; row < 9; ++row)
    for (int i = 0; i < 32; ++i) pixels[row * stride + i] = static_cast<guint8>(row * 32 + i);
  // Rows further apart than their width: only each row's own pixels count.
  auto part = GObjectRef<GdkPixbuf>::adopt(gdk_pixbuf_new_subpixbuf(image.get(), 3, 2, 4, 5));
  ASSERT_GT(gdk_pixbuf_get_rowstride(part.get()), 4 * 4);
  auto dot = GObjectRef<GdkPixbuf>::adopt(gdk_pixbuf_new_subpixbuf(image.get(), 7, 8, 1, 1));
  for (GdkPixbuf* pixbuf : {image.get(), part.get(), dot.get()}) {
    auto text = rgba_json_text(pixbuf);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, library_text(pixbuf));
  }
}

}  // namespace
}  // namespace tavro::webview::core
