// The application context the shell is built with: identity, package
// information, assets, the default window icon, the global script and the
// permission set. Everything is fixed at build time.
//
// Threads: any. build_app_context touches no GTK state; main runs it on the
// context thread. The results are plain values, read-only once built.
#pragma once

#include <string>
#include <string_view>
#include <tavro/config/settings.hpp>
#include <tavro/expected.hpp>
#include <tavro/webview/context.hpp>
#include <tavro/webview/permission.hpp>
#include <vector>

namespace tavro::config {

inline constexpr std::string_view kProductName = "Tavro-robotics";
inline constexpr std::string_view kVersion = "1.0.0";
inline constexpr std::string_view kIdentifier = "io.tavro.desktop.robotics";

// The front-end files compiled into the program: exactly "/index.html".
webview::AssetTable app_assets();

// The whole context; the literals it parses must parse, or the process ends
// with a fatal report.
webview::AppContext build_app_context(webview::AssetTable assets);

// The 16 x 16 RGBA default window icon (1,024 bytes, rows from the top).
webview::Icon default_window_icon();

// A semantic version "major.minor.patch[-pre][+build]".
std::expected<webview::SemVer, std::string> parse_semver(std::string_view text);

// The application's own page commands, in the order of their names.
const std::vector<std::string>& application_commands();

// "allow-" and "deny-" for every application command, '_' written as '-'.
std::vector<webview::Permission> permission_manifest();

// The manifest and the resolved grant table for the given settings; the page
// patterns are compiled here. A pattern that does not compile is an error.
std::expected<webview::PermissionSet, std::string> build_permission_set(const Settings& settings);

}  // namespace tavro::config
