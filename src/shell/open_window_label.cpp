#include <tavro/shell/open_window.hpp>

namespace tavro::shell {
namespace {

constexpr std::string_view default_label = "tavro-game";
constexpr std::size_t label_limit = 48;

bool allowed_in_label(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

std::string further_window_label(const std::optional<std::string>& label) {
  std::string kept;
  for (char c : label.value_or(std::string(default_label))) {
    if (kept.size() == label_limit) break;
    if (allowed_in_label(c)) kept.push_back(c);
  }
  return kept.empty() ? std::string(default_label) : kept;
}

}  // namespace tavro::shell
