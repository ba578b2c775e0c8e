// The command channel as the native side sees it: one request per page call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <tavro/expected.hpp>
#include <tavro/webview/window.hpp>
#include <variant>
#include <vector>

namespace tavro::webview {

using Json = nlohmann::json;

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

// Answers the page's promise once. Any thread; later answers are ignored.
// Dropped without an answer, the promise rejects with "the command ended
// without an answer".
class Resolver {
 public:
  struct State;
  Resolver() = default;
  explicit Resolver(std::shared_ptr<State> state) : m_state(std::move(state)) {}
  // A resolver whose first answer goes to `on_answer`, on the answering
  // thread (a value, or the rejection text). For tests and in-process callers.
  static Resolver from_callback(std::function<void(std::expected<Json, std::string>)> on_answer);
  void resolve(Json value) const;       // the promise resolves with this JSON value
  void reject(std::string text) const;  // the promise rejects with this text as a JSON string
  // As resolve, with the value given as its JSON text, which the caller
  // vouches for: a large answer made as text never becomes a JSON tree.
  void resolve_json_text(std::string text) const;
  bool answered() const;

 private:
  std::shared_ptr<State> m_state;
};

// The document that made a call, as the channel saw it when the call arrived:
// its address (the calling document's origin was checked against it) and its
// number among the window's top-frame documents. A check of "the calling
// page" judges this record, never the view's address at a later moment.
struct CallerDocument {
  std::string address;
  std::uint64_t document = 0;
};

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

// Called on the main thread after the permission check let the call through.
// Returns true when the handler knows the name (it then answers the resolver
// itself); false makes the layer reject with "Command " + name + " not found".
using InvokeHandler = std::function<bool(InvokeRequest& request, AppHandle& app)>;

}  // namespace tavro::webview
