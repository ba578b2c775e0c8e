// Images: made empty, from encoded bytes or from a file; read as RGBA pixels and size.
// Reading and decoding a file and copying pixels out run on the run time, one
// such job at a time per web view; the main thread only registers an image
// and hands over an answer.
#include "core_args.hpp"
#include "core_set.hpp"
#include "image_jobs.hpp"
#include "image_resource.hpp"
#include "limits.hpp"
#include "regular_file.hpp"
#include "resource_budget.hpp"
#include "rgba_text.hpp"

namespace tavro::webview::core {

namespace {

using Loaded = std::expected<GObjectRef<GdkPixbuf>, std::string>;

std::expected<void, std::string> check_pixels(std::uint64_t width, std::uint64_t height) {
  if (width * height <= kMaxImagePixels) return {};
  return std::unexpected("image of " + std::to_string(width) + " x " + std::to_string(height) +
                         " pixels is larger than the limit of " + std::to_string(kMaxImagePixels) +
                         " pixels");
}

// Main thread: `owner`'s page holds the image from now on.
void hold(const WebviewWindow& owner, const Resolver& resolver, Loaded image) {
  if (!image) return resolver.reject(image.error());
  settle(resolver, resource_table().add(owner, std::make_shared<ImageResource>(std::move(*image))));
}

void new_image(InvokeRequest& request, AppHandle&) {
  auto width = number_arg(request, "width"), height = number_arg(request, "height");
  if (!width || !height || *width < 1 || *height < 1 || *width > kMaxImageSide || *height > kMaxImageSide ||
      *width != static_cast<int>(*width) || *height != static_cast<int>(*height))
    return request.resolver.reject("invalid image size");
  const int w = static_cast<int>(*width), h = static_cast<int>(*height);
  if (auto fits = check_pixels(w, h); !fits) return request.resolver.reject(fits.error());
  // Before a pixel is allocated.
  if (auto room = resource_budget().admit(request.webview.label(), 1, std::uint64_t(w) * h); !room)
    return request.resolver.reject(room.error());
  auto pixbuf = GObjectRef<GdkPixbuf>::adopt(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, w, h));
  if (!pixbuf) return request.resolver.reject("invalid image");
  gdk_pixbuf_fill(pixbuf.get(), 0);
  hold(request.webview, request.resolver, std::move(pixbuf));
}

struct Decoding {
  std::string label;                   // of the web view the image is for
  std::optional<std::string> refusal;  // why the size the header announced was refused
};

// Refuses an image by the size its header announces, before decoding.
void limit_size(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto& decoding = *static_cast<Decoding*>(data);
  std::expected<void, std::string> fits;
  if (width < 1 || height < 1 || width > kMaxImageSide || height > kMaxImageSide)
    fits = std::unexpected(std::string("invalid image"));
  else if (fits = check_pixels(width, height); fits)
    fits = resource_budget().admit(decoding.label, 1, std::uint64_t(width) * height);
  if (fits) return;
  decoding.refusal = fits.error();
  // A size of zero stops the decoder before it allocates the pixels (any
  // other size is only scaled to once the whole image is decoded).
  gdk_pixbuf_loader_set_size(loader, 0, 0);
}

// Any thread: an RGBA image for `label`'s page, so that pixels read back the
// same way whatever the source was.
Loaded decode(const std::string& label, const std::uint8_t* data, std::size_t size) {
  auto loader = GObjectRef<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
  Decoding decoding{label, std::nullopt};
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(limit_size), &decoding);
  GErrorPtr error;
  const bool written = gdk_pixbuf_loader_write(loader.get(), data, size, error.out());
  const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? error.out() : nullptr);
  if (decoding.refusal) return std::unexpected(*decoding.refusal);
  auto pixbuf = GObjectRef<GdkPixbuf>::retain(gdk_pixbuf_loader_get_pixbuf(loader.get()));
  if (!written || !closed || !pixbuf) return std::unexpected(std::string("invalid image"));
  if (!gdk_pixbuf_get_has_alpha(pixbuf.get()))
    pixbuf = GObjectRef<GdkPixbuf>::adopt(gdk_pixbuf_add_alpha(pixbuf.get(), FALSE, 0, 0, 0));
  if (!pixbuf) return std::unexpected(std::string("invalid image"));
  return pixbuf;
}

void from_bytes(InvokeRequest& request, AppHandle&) {
  const std::string& label = request.webview.label();
  if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&request.payload))
    return hold(request.webview, request.resolver, decode(label, bytes->data(), bytes->size()));
  const Json* list = member(request, "bytes");
  if (!list || !list->is_array()) return request.resolver.reject("invalid image bytes");
  std::vector<std::uint8_t> bytes;
  bytes.reserve(list->size());
  for (const Json& item : *list) {
    if (!item.is_number_unsigned() || item.get<std::uint64_t>() > 255)
      return request.resolver.reject("invalid image bytes");
    bytes.push_back(static_cast<std::uint8_t>(item.get<std::uint64_t>()));
  }
  hold(request.webview, request.resolver, decode(label, bytes.data(), bytes.size()));
}

// A worker: the image in the file that was read, or why there is none.
Loaded load(const std::string& label,
            const std::optional<std::expected<std::vector<std::uint8_t>, FileError>>& read) {
  if (!read) return std::unexpected(std::string("the application is ending"));
  if (!*read) {
    switch (read->error()) {
      case FileError::NotRegular:
        return std::unexpected(std::string("image path is not a regular file"));
      case FileError::TooLarge:
        return std::unexpected("image file is larger than the limit of " +
                               std::to_string(kMaxImageFileBytes) + " bytes");
      case FileError::Unreadable:
        break;
    }
    return std::unexpected(std::string("invalid image"));
  }
  return decode(label, (*read)->data(), (*read)->size());
}

// Read on the blocking pool, decoded on a worker, held on the main thread.
void from_path(InvokeRequest& request, AppHandle& app) {
  auto path = string_arg(request, "path");
  if (!path) return request.resolver.reject("invalid path");
  const std::string& label = request.webview.label();
  if (auto room = resource_budget().admit(label, 1, 0); !room) return request.resolver.reject(room.error());
  std::weak_ptr<AppState> weak = app.state_root();
  auto job = [weak, path = *path, owner = request.webview,
              resolver = request.resolver](ImageJobs::Done done) {
    auto state = weak.lock();
    if (!state) return;
    using Read = std::expected<std::vector<std::uint8_t>, FileError>;
    AppHandle(state).runtime().spawn_blocking<Read>(
        [path] { return read_regular_file(path, kMaxImageFileBytes); },
        [weak, owner, resolver, done](std::optional<Read> read) {
          Loaded image = load(owner.label(), read);
          if (auto state = weak.lock())
            AppHandle(state).run_on_main([owner, resolver, done, image = std::move(image)] {
              hold(owner, resolver, image);
              done();
            });
        });
  };
  if (auto queued = image_jobs().enqueue(label, std::move(job)); !queued)
    request.resolver.reject(queued.error());
}

std::shared_ptr<ImageResource> image_of(InvokeRequest& request) {
  auto id = id_arg(request);
  return id ? resource_table().get<ImageResource>(request.webview, *id) : nullptr;
}

// Made on a worker, answered from the main thread. The copy holds the image:
// closing it meanwhile leaves the copy whole (and the image counted until then).
void rgba(InvokeRequest& request, AppHandle& app) {
  auto image = image_of(request);
  if (!image) return request.resolver.reject("image not found");
  std::weak_ptr<AppState> weak = app.state_root();
  auto job = [weak, pixbuf = image->pixbuf, resolver = request.resolver](ImageJobs::Done done) {
    auto state = weak.lock();
    if (!state) return;
    AppHandle(state).runtime().spawn([weak, pixbuf, resolver, done] {
      auto text = rgba_json_text(pixbuf.get());
      if (auto state = weak.lock())
        AppHandle(state).run_on_main([resolver, done, text = std::move(text)]() mutable {
          if (text)
            resolver.resolve_json_text(std::move(*text));
          else
            resolver.reject("not enough memory to copy the image");
          done();
        });
    });
  };
  if (auto queued = image_jobs().enqueue(request.webview.label(), std::move(job)); !queued)
    request.resolver.reject(queued.error());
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
