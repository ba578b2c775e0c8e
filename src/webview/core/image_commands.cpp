// Images: made empty, from encoded bytes or from a file; read as RGBA pixels and size.
#include "core_args.hpp"
#include "core_set.hpp"
#include "image_resource.hpp"

namespace tavro::webview::core {

namespace {

// Images larger than this on either side are refused before any pixel is allocated.
constexpr int kMaxSide = 16384;

void hold(InvokeRequest& request, GObjectRef<GdkPixbuf> pixbuf) {
  if (!pixbuf) return request.resolver.reject("invalid image");
  // Always RGBA, so pixels read back the same way whatever the source was.
  if (!gdk_pixbuf_get_has_alpha(pixbuf.get()))
    pixbuf = GObjectRef<GdkPixbuf>::adopt(gdk_pixbuf_add_alpha(pixbuf.get(), FALSE, 0, 0, 0));
  auto id = resource_table().add(request.webview, std::make_shared<ImageResource>(std::move(pixbuf)));
  request.resolver.resolve(id);
}

void new_image(InvokeRequest& request, AppHandle&) {
  auto width = number_arg(request, "width"), height = number_arg(request, "height");
  if (!width || !height || *width < 1 || *height < 1 || *width > kMaxSide || *height > kMaxSide ||
      *width != static_cast<int>(*width) || *height != static_cast<int>(*height))
    return request.resolver.reject("invalid image size");
  auto pixbuf = GObjectRef<GdkPixbuf>::adopt(
      gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(*width), static_cast<int>(*height)));
  if (pixbuf) gdk_pixbuf_fill(pixbuf.get(), 0);
  hold(request, std::move(pixbuf));
}

// Refuses images whose header announces an absurd size before decoding.
void limit_size(GdkPixbufLoader* loader, int width, int height, gpointer too_large) {
  if (width <= kMaxSide && height <= kMaxSide) return;
  *static_cast<bool*>(too_large) = true;
  gdk_pixbuf_loader_set_size(loader, 1, 1);
}

GObjectRef<GdkPixbuf> decode(const std::uint8_t* data, std::size_t size) {
  auto loader = GObjectRef<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
  bool too_large = false;
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(limit_size), &too_large);
  GErrorPtr error;
  const bool written = gdk_pixbuf_loader_write(loader.get(), data, size, error.out());
  const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? error.out() : nullptr);
  if (!written || !closed || too_large) return {};
  return GObjectRef<GdkPixbuf>::retain(gdk_pixbuf_loader_get_pixbuf(loader.get()));
}

void from_bytes(InvokeRequest& request, AppHandle&) {
  if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&request.payload))
    return hold(request, decode(bytes->data(), bytes->size()));
  const Json* list = member(request, "bytes");
  if (!list || !list->is_array()) return request.resolver.reject("invalid image bytes");
  std::vector<std::uint8_t> bytes;
  bytes.reserve(list->size());
  for (const Json& item : *list) {
    if (!item.is_number_unsigned() || item.get<std::uint64_t>() > 255)
      return request.resolver.reject("invalid image bytes");
    bytes.push_back(static_cast<std::uint8_t>(item.get<std::uint64_t>()));
  }
  hold(request, decode(bytes.data(), bytes.size()));
}

void from_path(InvokeRequest& request, AppHandle&) {
  auto path = string_arg(request, "path");
  if (!path) return request.resolver.reject("invalid path");
  GErrorPtr error;
  int width = 0, height = 0;
  if (!gdk_pixbuf_get_file_info(path->c_str(), &width, &height) || width > kMaxSide || height > kMaxSide)
    return request.resolver.reject("invalid image");
  hold(request, GObjectRef<GdkPixbuf>::adopt(gdk_pixbuf_new_from_file(path->c_str(), error.out())));
}

std::shared_ptr<ImageResource> image_of(InvokeRequest& request) {
  auto id = id_arg(request);
  return id ? resource_table().get<ImageResource>(request.webview, *id) : nullptr;
}

// Tightly packed rows, 4 bytes a pixel, answered as raw bytes in a JSON array.
void rgba(InvokeRequest& request, AppHandle&) {
  auto image = image_of(request);
  if (!image) return request.resolver.reject("image not found");
  GdkPixbuf* pixbuf = image->pixbuf.get();
  const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  std::vector<std::uint8_t> packed;
  packed.reserve(static_cast<std::size_t>(width) * height * 4);
  for (int row = 0; row < height; ++row)
    packed.insert(packed.end(), pixels + row * stride, pixels + row * stride + width * 4);
  request.resolver.resolve(Json(packed));
}

void size(InvokeRequest& request, AppHandle&) {
  auto image = image_of(request);
  if (!image) return request.resolver.reject("image not found");
  request.resolver.resolve({{"width", gdk_pixbuf_get_width(image->pixbuf.get())},
                            {"height", gdk_pixbuf_get_height(image->pixbuf.get())}});
}

}  // namespace

void add_image_commands(CoreTable& table) {
  table.emplace("core.image.new", new_image);
  table.emplace("core.image.from_bytes", from_bytes);
  table.emplace("core.image.from_path", from_path);
  table.emplace("core.image.rgba", rgba);
  table.emplace("core.image.size", size);
}

}  // namespace tavro::webview::core
