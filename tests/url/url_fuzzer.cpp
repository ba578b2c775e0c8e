// Parses arbitrary bytes, alone and against a few bases, and checks that
// every serialisation parses back to itself.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <tavro/url/url.hpp>

namespace {

void check_round_trip(const tavro::url::Url& url) {
  const auto again = tavro::url::Url::parse(url.href());
  if (!again || again->href() != url.href()) {
    std::fprintf(stderr, "not idempotent: %s -> %s\n", url.href().c_str(),
                 again ? again->href().c_str() : again.error().reason.c_str());
    std::abort();
  }
  // Touch every accessor so each offset is exercised under the sanitizers.
  (void)url.protocol(), (void)url.username(), (void)url.password(), (void)url.host_with_port();
  (void)url.port(), (void)url.pathname(), (void)url.search(), (void)url.hash(), (void)url.origin();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  static const auto bases = [] {
    std::array<tavro::url::Url, 4> out{};
    const char* texts[] = {"https://user:pw@example.org:8080/a/b/c?q#f", "file:///C:/dir/file",
                           "sc://host/x/y", "data:text/plain,opaque"};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = *tavro::url::Url::parse(texts[i]);
    return out;
  }();
  if (auto url = tavro::url::Url::parse(input)) check_round_trip(*url);
  for (const auto& base : bases) {
    if (auto url = tavro::url::Url::parse(input, &base)) check_round_trip(*url);
  }
  return 0;
}
