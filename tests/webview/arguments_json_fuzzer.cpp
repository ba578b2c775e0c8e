// Whatever the quick reader takes, the JSON library reads as the same value
// of the same types.
#include <cstdlib>

#include "../../src/webview/channel_json.hpp"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto quick = tavro::webview::parse_json_quick(text);
  if (!quick) return 0;
  Json library = Json::parse(text.begin(), text.end(), nullptr, false);
  if (library.is_discarded() || !same(*quick, library)) std::abort();
  return 0;
}
