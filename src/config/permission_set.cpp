/*
 * Builds the permission set that ties command names to the windows and pages that may call them.
 * The application command list feeds both the manifest, with an allow and a deny entry per name,
 * and the grants, where the core command names join it. An origin that does not parse or a page
 * pattern that does not compile ends the build with an error text, so no partial set is returned.
 */
#include <tavro/url/page_pattern.hpp>
#include <tavro/url/url.hpp>
#include <tavro/webview/core_commands.hpp>

#include "tavro/config/app_context.hpp"

namespace tavro::config {
namespace {

// Works on its own copy of the name: tts_stop becomes tts-stop, which gives the identifiers
// allow-tts-stop and deny-tts-stop.
std::string dashed(std::string name) {
  for (char& c : name)
    if (c == '_') c = '-';
  return name;
}

std::expected<std::string, std::string> host_of(const std::string& origin) {
  auto parsed = url::Url::parse(origin);
  if (!parsed || !parsed->has_host()) return std::unexpected("bad origin setting \"" + origin + "\"");
  return parsed->host();
}

}  // namespace

// The tavro_ and tts_ names are the ones in the dispatcher's table. A new command needs an entry
// in both places: without one here it gets neither manifest entries nor an application grant.
const std::vector<std::string>& application_commands() {
  static const std::vector<std::string> names = {
      "rimo_devtools",
      "rimo_private_window",
      "rimo_set_options",
      "tavro_app_ready",
      "tavro_gate_open",
      "tavro_gate_show",
      "tavro_open_app_window",
      "tavro_open_window",
      "tavro_signin_forget",
      "tavro_signin_forget_here",
      "tavro_signin_mint",
      "tavro_signin_share",
      "tavro_signin_state",
      "tavro_update_begin",
      "tavro_update_chunk",
      "tavro_update_install",
      "tavro_window_ctl",
      "tts_available",
      "tts_speak",
      "tts_stop",
  };
  return names;
}

std::vector<webview::Permission> permission_manifest() {
  std::vector<webview::Permission> manifest;
  for (const auto& name : application_commands()) {
    manifest.push_back({.identifier = "allow-" + dashed(name), .allow = {name}, .deny = {}});
    manifest.push_back({.identifier = "deny-" + dashed(name), .allow = {}, .deny = {name}});
  }
  return manifest;
}

// One capability: the three window patterns, the local pages and three remote
// page patterns, every application command and the layer's core commands.
// Each command gets the same four grants in the same order.
std::expected<webview::PermissionSet, std::string> build_permission_set(const Settings& settings) {
  auto platform_host = host_of(settings.platform_origin);
  if (!platform_host) return std::unexpected(platform_host.error());
  auto second_host = host_of(settings.second_service_origin);
  if (!second_host) return std::unexpected(second_host.error());

  const std::vector<std::string> windows = {"main", "tavro-battle-*", "private-*"};
  std::vector<webview::Grant> grants = {
      {.page = webview::PageKind::Local, .pattern = std::nullopt, .windows = windows}};
  for (const auto& text :
       {"https://" + *platform_host, "https://" + *second_host, "https://*." + settings.platform_domain}) {
    auto pattern = url::PagePattern::compile(text);
    if (!pattern) return std::unexpected("page pattern \"" + text + "\": " + pattern.error());
    grants.push_back({.page = webview::PageKind::Remote, .pattern = std::move(*pattern), .windows = windows});
  }

  webview::PermissionSet set{.manifest = permission_manifest(), .grants = {}};
  for (const auto& name : application_commands()) set.grants.emplace(name, grants);
  for (const auto& name : webview::core_command_names()) set.grants.emplace(name, grants);
  return set;
}

}  // namespace tavro::config
