// Any text as a start address or a query value: the return path begins with
// "/" and never "//"; percent-encoding uses only unreserved bytes and "%XX"
// and decodes back to the input.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <tavro/shared_signin/handoff.hpp>

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // lower case never appears
}

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tavro::shared_signin;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::string path = return_path(text);
  if (path.empty() || path[0] != '/' || (path.size() > 1 && path[1] == '/')) std::abort();

  const std::string encoded = percent_encode(text);
  if (encoded.size() > text.size() * 3) std::abort();
  std::string decoded;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    const auto c = static_cast<unsigned char>(encoded[i]);
    if (c == '%') {
      if (i + 2 >= encoded.size()) std::abort();
      const int high = hex_value(encoded[i + 1]);
      const int low = hex_value(encoded[i + 2]);
      if (high < 0 || low < 0) std::abort();
      const auto byte = static_cast<unsigned char>(high * 16 + low);
      if (unreserved(byte)) std::abort();  // unreserved bytes are never escaped
      decoded.push_back(static_cast<char>(byte));
      i += 2;
    } else if (unreserved(c)) {
      decoded.push_back(static_cast<char>(c));
    } else {
      std::abort();
    }
  }
  if (decoded != text) std::abort();

  const std::string url = session_handoff_url("https://app.tavro.test", text, path);
  if (url.find('&') != url.rfind('&') || url.find('#') != std::string::npos) std::abort();
  return 0;
}
