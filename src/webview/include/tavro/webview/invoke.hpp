// The command channel as the native side sees it: one request per page call,
// its payload a JSON value (this header brings the whole JSON library) or bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <tavro/expected.hpp>
#include <tavro/webview/resolver.hpp>
#include <tavro/webview/window.hpp>
#include <type_traits>
#include <variant>
#include <vector>

namespace tavro::webview {

// A page passes a JSON object (or any JSON value) or raw bytes (a typed array / ArrayBuffer).
using Payload = std::variant<Json, std::vector<std::uint8_t>>;

// The most bytes one call may carry as raw bytes. A larger typed array or
// ArrayBuffer is refused in the page: the promise rejects with
// "Payload of <n> bytes is larger than the limit of <limit> bytes".
inline constexpr std::size_t kMaxBytesPayload = std::size_t{128} << 20;
// Typed arrays inside a JSON argument become objects with a member per byte;
// past this many bytes in all the call is refused in the page with a text
// that says to pass the bytes as the whole argument.
inline constexpr std::size_t kMaxNestedTypedArrayBytes = std::size_t{64} << 10;
// The most bytes of UTF-8 that the JSON text of one call's arguments may
// take, and the deepest nesting of arrays and objects in it. Past either the
// call is refused at once with "JSON arguments are limited to <n> bytes" or
// "JSON arguments may nest at most <n> levels deep".
inline constexpr std::size_t kMaxJsonArgumentBytes = std::size_t{64} << 20;
inline constexpr int kMaxJsonDepth = 128;

struct InvokeRequest {
  std::string name;
  Payload payload;
  WebviewWindow webview;  // the calling window (window and web view share the label)
  Resolver resolver;
  CallerDocument caller;
  // Does the calling window still show the document that made the call?
  // False once the window is gone or has moved on. Any thread.
  bool caller_document_current() const;
  // The caller as a web-view window. Every web view of this layer is a
  // window's single web view, so this only fails if the window is gone.
  std::expected<WebviewWindow, std::string> webview_window() const;
};

// Settles the promise by the result convention: a value resolves (void as
// null), an error text rejects.
template <typename T>
void settle(const Resolver& resolver, const std::expected<T, std::string>& result) {
  if (!result) return resolver.reject(result.error());
  if constexpr (std::is_void_v<T>)
    resolver.resolve(nullptr);
  else
    resolver.resolve(Json(*result));
}

}  // namespace tavro::webview
