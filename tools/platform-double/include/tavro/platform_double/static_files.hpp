// Static test pages: a request path mapped to a file under a root folder,
// never outside it. Any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavro::platform_double {

struct StaticFile {
  std::string body;
  std::string content_type;
};

// nullopt when the path names no regular file inside `root` (a "..", an
// encoded separator, a symbolic link leading out, a folder without index.html).
std::optional<StaticFile> read_static_file(const std::filesystem::path& root, std::string_view request_path);

std::string content_type_for(const std::filesystem::path& file);

}  // namespace tavro::platform_double
