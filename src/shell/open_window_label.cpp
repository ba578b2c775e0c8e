#include <tavro/shell/open_window.hpp>

namespace tavro::shell {
namespace {

constexpr std::string_view kDefaultLabel = "tavro-game";
constexpr std::size_t kLabelLimit = 48;

bool allowed_in_label(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

std::string further_window_label(const std::optional<std::string>& label) {
  std::string kept;
  for (char c : label.value_or(std::string(kDefaultLabel))) {
    if (kept.size() == kLabelLimit) break;
    if (allowed_in_label(c)) kept.push_back(c);
  }
  return kept.empty() ? std::string(kDefaultLabel) : kept;
}

}  // namespace tavro::shell
