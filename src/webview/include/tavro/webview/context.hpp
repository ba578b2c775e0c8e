// The application context: everything an application is built with, handed
// whole to Builder::build and never changed afterwards. Plain values: built on
// any thread, then read-only from every thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tavro/webview/permission.hpp>
#include <vector>

namespace tavro::webview {

struct LogicalSize {
  double width = 0;
  double height = 0;
};

// A window icon: `rgba` holds width * height * 4 bytes, rows from the top.
struct Icon {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

// One embedded front-end file. `brotli` holds the Brotli-compressed content;
// the layer decompresses it when the page asks for it.
struct Asset {
  std::string mime_type;
  std::vector<std::uint8_t> brotli;
};
// Absolute path ("/index.html") to asset.
using AssetTable = std::map<std::string, Asset>;

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;
  std::string build;
  bool operator==(const SemVer&) const = default;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::optional<std::string> publisher;
  bool global_script = true;                           // add the page-side global interface to every page
  std::optional<std::string> content_security_policy;  // none: local pages get no policy
  bool freeze_prototype = false;
  std::vector<std::string> bundle_icons;  // file names, packaging only
};

struct AppContext {
  AppConfig config;
  AssetTable assets;
  Icon default_window_icon;
  PackageInfo package_info;
  PermissionSet permissions;
  std::vector<std::string> global_scripts;  // page-side scripts added to every top-frame page
};

}  // namespace tavro::webview
