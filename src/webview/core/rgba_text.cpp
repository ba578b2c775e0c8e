#include "rgba_text.hpp"

#include <array>
#include <cstring>
#include <new>
#include <stdexcept>

namespace tavro::webview::core {

namespace {

// Each byte's decimal digits and a comma, as a four-byte block: a pixel byte
// becomes one copy of four bytes and a step of the block's length.
struct Number {
  std::array<char, 4> text{};
  std::size_t length = 0;
};

constexpr std::array<Number, 256> make_numbers() {
  std::array<Number, 256> numbers{};
  for (int value = 0; value < 256; ++value) {
    Number& n = numbers[value];
    if (value >= 100) n.text[n.length++] = static_cast<char>('0' + value / 100);
    if (value >= 10) n.text[n.length++] = static_cast<char>('0' + value / 10 % 10);
    n.text[n.length++] = static_cast<char>('0' + value % 10);
    n.text[n.length++] = ',';
  }
  return numbers;
}

constexpr auto kNumbers = make_numbers();

// Room past the longest text, for the block written after the last number
// and for an envelope put around the text later without moving it.
constexpr std::size_t kSpare = 64;

}  // namespace

std::optional<std::string> rgba_json_text(const GdkPixbuf* pixbuf) {
  const auto width = static_cast<std::size_t>(gdk_pixbuf_get_width(pixbuf));
  const auto height = static_cast<std::size_t>(gdk_pixbuf_get_height(pixbuf));
  const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  const std::size_t row_bytes = width * 4;
  // At most four characters a byte; pages of the reserve that are never
  // written are never touched.
  const std::size_t most = 1 + row_bytes * height * 4 + 1;
  try {
    std::string text;
    text.resize_and_overwrite(most + kSpare, [&](char* out, std::size_t) {
      char* put = out;
      *put++ = '[';
      for (std::size_t row = 0; row < height; ++row) {
        const guint8* byte = pixels + row * stride;
        for (std::size_t i = 0; i < row_bytes; ++i) {
          const Number& n = kNumbers[byte[i]];
          std::memcpy(put, n.text.data(), 4);
          put += n.length;
        }
      }
      if (put == out + 1) ++put;  // no pixels: "[]"
      put[-1] = ']';
      return static_cast<std::size_t>(put - out);
    });
    return text;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  } catch (const std::length_error&) {
    return std::nullopt;
  }
}

}  // namespace tavro::webview::core
