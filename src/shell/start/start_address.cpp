#include "tavro/shell/start/start_address.hpp"

#include <glib.h>

#include <tavro/config/settings.hpp>
#include <tavro/url/url.hpp>

namespace tavro::shell {

// An accepted argument is kept as the user wrote it, not as the parser would
// write it back; a rejected one is dropped without a word.
std::string choose_start_address(const std::vector<std::string>& args) {
  auto panel = config::panel_address();
  if (args.size() < 2) return panel;
  const auto& candidate = args[1];
  // An argument that is not UTF-8 text cannot be a page address here.
  if (!g_utf8_validate_len(candidate.data(), candidate.size(), nullptr)) return panel;
  auto given = url::Url::parse(candidate);
  if (!given) return panel;
  auto builtin = url::Url::parse(panel);
  if (!builtin) return panel;
  if (given->scheme() != "https" || !given->has_host()) return panel;
  if (given->host() != builtin->host()) return panel;
  return candidate;
}

}  // namespace tavro::shell
