#include "tavro/platform_double/static_files.hpp"

#include <fstream>
#include <iterator>
#include <map>
#include <system_error>

namespace tavro::platform_double {

std::string content_type_for(const std::filesystem::path& file) {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".wasm", "application/wasm"},
  };
  auto it = types.find(file.extension().string());
  return it == types.end() ? "application/octet-stream" : it->second;
}

std::optional<StaticFile> read_static_file(const std::filesystem::path& root, std::string_view request_path) {
  if (root.empty() || request_path.empty() || request_path.front() != '/') return std::nullopt;
  // Segments are taken as they come: httplib has already percent-decoded the
  // path, so a decoded "/" or ".." shows up here and is refused.
  std::filesystem::path relative;
  std::string_view rest = request_path.substr(1);
  while (!rest.empty()) {
    auto cut = rest.find('/');
    auto segment = rest.substr(0, cut);
    if (segment == ".." || segment.find('\\') != std::string_view::npos ||
        segment.find('\0') != std::string_view::npos)
      return std::nullopt;
    if (!segment.empty() && segment != ".") relative /= std::string(segment);
    if (cut == std::string_view::npos) break;
    rest = rest.substr(cut + 1);
  }
  std::error_code ec;
  auto base = std::filesystem::canonical(root, ec);
  if (ec) return std::nullopt;
  auto file = std::filesystem::weakly_canonical(base / relative, ec);
  if (ec) return std::nullopt;
  if (std::filesystem::is_directory(file, ec))
    file = std::filesystem::weakly_canonical(file / "index.html", ec);
  if (ec) return std::nullopt;
  auto [end, _] = std::mismatch(base.begin(), base.end(), file.begin(), file.end());
  if (end != base.end()) return std::nullopt;
  if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  StaticFile out;
  out.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  out.content_type = content_type_for(file);
  return out;
}

}  // namespace tavro::platform_double
