/*
 * Settles a call at most once: each answering method claims the shared `answered` flag by atomic
 * exchange before touching a sink, so when threads race, one delivers and the others return. A
 * resolver without state ignores answers.
 */
#include "resolver_state.hpp"

namespace tavro::webview {

Resolver Resolver::from_callback(std::function<void(std::expected<Json, std::string>)> on_answer) {
  auto state = std::make_shared<State>();
  state->sink = std::move(on_answer);
  return Resolver(std::move(state));
}

void Resolver::resolve(Json value) const {
  if (!m_state || m_state->answered.exchange(true)) return;
  if (m_state->sink) m_state->sink(std::move(value));
}

void Resolver::reject(std::string text) const {
  if (!m_state || m_state->answered.exchange(true)) return;
  if (m_state->sink) m_state->sink(std::unexpected(std::move(text)));
}

void Resolver::resolve_json_text(std::string text) const {
  if (!m_state || m_state->answered.exchange(true)) return;
  if (m_state->json_text_sink) return m_state->json_text_sink(std::move(text));
  if (!m_state->sink) return;
  // Parsing without exceptions marks bad text as discarded; the flag is already claimed, so the
  // rejection must be sent from here.
  Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded()) return m_state->sink(std::unexpected(std::string("invalid answer")));
  m_state->sink(std::move(value));
}

bool Resolver::answered() const {
  return m_state && m_state->answered.load();
}

}  // namespace tavro::webview
