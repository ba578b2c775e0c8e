// Paths: well-known directories and lexical path operations (nothing touches the disk).
#include <glib.h>

#include <filesystem>
#include <tavro/handle.hpp>

#include "core_args.hpp"
#include "core_set.hpp"

namespace tavro::webview::core {

namespace {

namespace fs = std::filesystem;

// Collapses ".", ".." and repeated separators; "" reads as "."; no trailing separator but the root's.
std::string normalize(const std::string& path) {
  if (path.empty()) return ".";
  // Normalizing can leave a trailing separator: "a/b/.." gives "a/", which the loop below cuts to
  // "a". The root "/" is kept by the size test.
  std::string text = fs::path(path).lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text.empty() ? "." : text;
}

// A missing key, a value that is no array and an array with any entry that is not a string all
// give nullopt. An empty array is valid and gives an empty list.
std::optional<std::vector<std::string>> string_list(const InvokeRequest& request, const char* key) {
  const Json* value = member(request, key);
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<std::string> list;
  for (const Json& item : *value) {
    if (!item.is_string()) return std::nullopt;
    list.push_back(item.get<std::string>());
  }
  return list;
}

std::string app_dir(const char* base, const InvokeRequest& request, AppHandle& app) {
  (void)request;
  return (fs::path(base) / app.context().config.identifier).string();
}

// Maps a directory name to its path: first the user's desktop-style folders, then the base
// directories, then the application's own directories, which are a base directory plus the
// identifier from the configuration.
std::expected<std::string, std::string> well_known(const std::string& name, const InvokeRequest& request,
                                                   AppHandle& app) {
  using Special = GUserDirectory;
  static const std::map<std::string, Special> user_dirs = {
      {"desktop", G_USER_DIRECTORY_DESKTOP},    {"document", G_USER_DIRECTORY_DOCUMENTS},
      {"download", G_USER_DIRECTORY_DOWNLOAD},  {"music", G_USER_DIRECTORY_MUSIC},
      {"picture", G_USER_DIRECTORY_PICTURES},   {"public", G_USER_DIRECTORY_PUBLIC_SHARE},
      {"template", G_USER_DIRECTORY_TEMPLATES}, {"video", G_USER_DIRECTORY_VIDEOS},
  };
  if (auto found = user_dirs.find(name); found != user_dirs.end()) {
    const char* dir = g_get_user_special_dir(found->second);
    // GLib returns null when the user has no such folder set up, so this is an ordinary outcome
    // and is reported with the name.
    if (!dir) return std::unexpected("no " + name + " directory");
    return std::string(dir);
  }
  if (name == "home") return std::string(g_get_home_dir());
  if (name == "config") return std::string(g_get_user_config_dir());
  if (name == "data" || name == "local_data") return std::string(g_get_user_data_dir());
  if (name == "cache") return std::string(g_get_user_cache_dir());
  if (name == "temp") return std::string(g_get_tmp_dir());
  if (name == "runtime") return std::string(g_get_user_runtime_dir());
  if (name == "app_config") return app_dir(g_get_user_config_dir(), request, app);
  if (name == "app_data" || name == "app_local_data") return app_dir(g_get_user_data_dir(), request, app);
  if (name == "app_cache") return app_dir(g_get_user_cache_dir(), request, app);
  // Logs go below the state directory: base, then identifier, then "logs".
  if (name == "app_log") return app_dir(g_get_user_state_dir(), request, app) + "/logs";
  if (name == "executable") {
    std::error_code error;
    // The link names the running binary. The error_code overload reports failure without throwing,
    // and the answer is the directory that contains the binary, not the binary itself.
    auto self = fs::read_symlink("/proc/self/exe", error);
    if (error) return std::unexpected(std::string("no executable path"));
    return self.parent_path().string();
  }
  return std::unexpected("unknown directory " + name);
}

void resolve_directory(InvokeRequest& request, AppHandle& app) {
  auto name = string_arg(request, "directory");
  if (!name) return request.resolver.reject("invalid directory");
  settle(request.resolver, well_known(*name, request, app));
}

// Later absolute entries restart the path; relative ones resolve from the working directory.
void resolve(InvokeRequest& request, AppHandle&) {
  auto parts = string_list(request, "paths");
  if (!parts) return request.resolver.reject("invalid paths");
  std::error_code error;
  // Starting from the working directory makes the result absolute. With "/work" and ["a", "/b",
  // "../c"] the path grows to "/work/a", restarts as "/b", becomes "/b/../c" and is normalized to
  // "/c". An empty list answers the working directory.
  fs::path result = fs::current_path(error);
  if (error) return request.resolver.reject("no working directory");
  for (const auto& part : *parts)
    if (!part.empty()) result /= part;
  request.resolver.resolve(normalize(result.string()));
}

void join(InvokeRequest& request, AppHandle&) {
  auto parts = string_list(request, "paths");
  if (!parts) return request.resolver.reject("invalid paths");
  // Entries are joined as text, so a later absolute entry does not restart the path as it does in
  // resolve: ["a", "/b"] gives "a//b" and then "a/b". When nothing remains, the answer is ".".
  std::string joined;
  for (const auto& part : *parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  request.resolver.resolve(normalize(joined));
}

// Turns a function from path to Json into a command that reads "path" and rejects the request when
// it is absent.
template <typename F>
CoreCommand on_path(F operation) {
  return [operation](InvokeRequest& request, AppHandle&) {
    auto path = string_arg(request, "path");
    if (!path) return request.resolver.reject("invalid path");
    request.resolver.resolve(operation(*path));
  };
}

// Works on the text alone and does not collapse "..". Separators are trimmed both before and after
// the cut: "a//b/" becomes "a//b", is cut to "a/" and ends as "a".
std::string dirname(const std::string& path) {
  if (path.empty()) return ".";
  std::string text = path;
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  auto slash = text.rfind('/');
  if (slash == std::string::npos) return ".";
  // The only separator left is the leading one, so the parent is the root; "/" is its own parent.
  if (slash == 0) return "/";
  text.resize(slash);
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

std::string basename(const std::string& path) {
  std::string text = path;
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  // The root has no last component and gives an empty name. Elsewhere trailing separators do not
  // count: "a/b/" gives "b".
  if (text == "/") return "";
  auto slash = text.rfind('/');
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

// The extension without its dot; a name that only begins with a dot has none.
std::string extname(const std::string& path) {
  // Going through basename keeps dots in directory names out of the search: "x.d/file" has no
  // extension. The last dot decides, so "archive.tar.gz" gives "gz", and a name ending in a dot
  // gives an empty string.
  const std::string base = basename(path);
  auto dot = base.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  return base.substr(dot + 1);
}

}  // namespace

// The lambdas wrap the string results in Json because on_path passes them straight to the
// resolver.
void add_path_commands(CoreTable& table) {
  table.emplace("core.path.resolve_directory", resolve_directory);
  table.emplace("core.path.resolve", resolve);
  table.emplace("core.path.join", join);
  table.emplace("core.path.normalize", on_path([](const std::string& p) { return Json(normalize(p)); }));
  table.emplace("core.path.dirname", on_path([](const std::string& p) { return Json(dirname(p)); }));
  table.emplace("core.path.extname", on_path([](const std::string& p) { return Json(extname(p)); }));
  table.emplace("core.path.basename", on_path([](const std::string& p) { return Json(basename(p)); }));
  table.emplace("core.path.is_absolute",
                on_path([](const std::string& p) { return Json(!p.empty() && p.front() == '/'); }));
}

}  // namespace tavro::webview::core
