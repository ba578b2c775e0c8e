// The answer side of one page call: the resolver of the page's promise and the
// record of the document that made the call. The JSON library is only
// declared here; code that makes or reads JSON values includes it whole
// (tavro/webview/invoke.hpp does).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <tavro/expected.hpp>

namespace tavro::webview {

using Json = nlohmann::json;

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

}  // namespace tavro::webview
