// Whatever the argument reader takes, the JSON library reads as the same
// value of the same types, unless the text escapes a lone surrogate (the
// reader's U+FFFD, the library's refusal); and what the library takes within
// the reader's nesting bound, the reader takes too (but for a byte order mark
// or a NUL byte, where the library is the lenient one).
#include <cstdlib>
#include <string>

#include "src/webview/channel_json.hpp"

namespace {

using tavro::webview::Json;

bool same(const Json& a, const Json& b) {
  if (a.type() != b.type() || a.size() != b.size()) return false;
  if (a.is_object()) {
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib)
      if (ia.key() != ib.key() || !same(*ia, *ib)) return false;
    return true;
  }
  if (a.is_array()) {
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!same(a[i], b[i])) return false;
    return true;
  }
  return a == b;
}

bool escapes_a_surrogate(std::string_view text) {
  for (auto at = text.find("\\u"); at != std::string_view::npos; at = text.find("\\u", at + 1)) {
    if (at + 3 < text.size() && (text[at + 2] == 'd' || text[at + 2] == 'D') &&
        std::string_view("89abcdefABCDEF").find(text[at + 3]) != std::string_view::npos)
      return true;
  }
  return false;
}

int depth_of(const Json& value) {
  if (!value.is_structured()) return 0;
  int deepest = 0;
  for (const auto& item : value) deepest = std::max(deepest, depth_of(item));
  return deepest + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto ours = tavro::webview::parse_arguments(text);
  Json library = Json::parse(text.begin(), text.end(), nullptr, false);
  // The library also skips a byte order mark, and stops at a NUL byte.
  const bool library_lenient = text.starts_with("\xef\xbb\xbf") || text.find('\0') != std::string_view::npos;
  if (ours) {
    if (library.is_discarded()) {
      if (!escapes_a_surrogate(text)) std::abort();
    } else if (!same(*ours, library)) {
      std::abort();
    }
  } else if (!library.is_discarded() && !library_lenient &&
             depth_of(library) <= tavro::webview::kMaxJsonDepth) {
    std::abort();
  }
  return 0;
}
