// A fresh temporary directory for one test, removed with everything in it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace tavro::shared_signin {

class ScratchDir {
 public:
  ScratchDir() {
    // mkdtemp writes the chosen name over the six X in place, so it needs a writable buffer.
    std::string pattern = (std::filesystem::temp_directory_path() / "tavro-signin-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::system_error(errno, std::generic_category(), "mkdtemp");
    m_path = pattern;
  }
  ~ScratchDir() {
    // The error_code overload keeps the destructor from throwing when something cannot be removed.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  // A copy would remove the same directory a second time, perhaps while the other is still in use.
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

}  // namespace tavro::shared_signin
