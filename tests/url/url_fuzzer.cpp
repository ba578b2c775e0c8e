// Parses arbitrary bytes, alone and against a few bases, and checks what
// holds for every parsed URL: the serialisation is ASCII without tabs or
// newlines, it is rebuilt exactly from the components the accessors give,
// and it parses back to itself, with or without a base.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <tavro/url/url.hpp>

namespace {

using tavro::url::Url;

[[noreturn]] void fail(const char* what, const Url& url, std::string_view detail) {
  std::fprintf(stderr, "%s: %s (%.*s)\n", what, url.href().c_str(), static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

std::string rebuilt(const Url& url) {
  std::string out = url.protocol();
  if (url.has_host()) {
    out += "//";
    const std::string user = url.username(), password = url.password();
    if (!user.empty() || !password.empty()) {
      out += user;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += url.host_with_port();
  } else if (!url.has_opaque_path() && url.pathname().starts_with("//")) {
    out += "/.";
  }
  out += url.pathname();
  if (const auto query = url.query()) out += "?" + *query;
  if (const auto fragment = url.fragment()) out += "#" + *fragment;
  return out;
}

void check(const Url& url) {
  for (char c : url.href()) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80 || b == '\t' || b == '\n' || b == '\r')
      fail("byte outside the serialisation's range", url, "");
  }
  if (const std::string again = rebuilt(url); again != url.href()) fail("components disagree", url, again);
  if (url.host_with_port() != url.host() + (url.port().empty() ? "" : ":" + url.port())) {
    fail("host and port disagree", url, url.host_with_port());
  }
  if (url.port_number().has_value() != !url.port().empty()) fail("port number", url, url.port());
  (void)url.origin();
  const auto reparsed = Url::parse(url.href());
  if (!reparsed) fail("serialisation does not parse", url, reparsed.error().reason);
  if (reparsed->href() != url.href()) fail("serialisation not idempotent", url, reparsed->href());
}

// A serialisation is absolute: a base changes nothing about it.
void check_against(const Url& url, const Url& base) {
  check(url);
  const auto again = Url::parse(url.href(), &base);
  if (!again || again->href() != url.href()) fail("serialisation depends on the base", url, base.href());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  static const auto bases = [] {
    std::array<Url, 5> out{};
    const char* texts[] = {"https://user:pw@example.org:8080/a/b/c?q#f", "file:///C:/dir/file",
                           "sc://host/x/y", "data:text/plain,opaque", "sc:/a/b"};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = *Url::parse(texts[i]);
    return out;
  }();
  if (auto url = Url::parse(input)) check(*url);
  for (const auto& base : bases) {
    if (auto url = Url::parse(input, &base)) check_against(*url, base);
  }
  // The bytes before a NUL are a base of their own; the rest is the input.
  if (const auto nul = input.find('\0'); nul != std::string_view::npos) {
    if (const auto base = Url::parse(input.substr(0, nul))) {
      if (auto url = Url::parse(input.substr(nul + 1), &*base)) check_against(*url, *base);
    }
  }
  return 0;
}
