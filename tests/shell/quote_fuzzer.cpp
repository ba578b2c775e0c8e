// quote_for_script against a real JavaScript engine: whatever the text, the
// literal must parse as one string, in strict code too, and give back the
// text exactly (valid UTF-8), or with each broken sequence replaced (invalid).
#include <glib.h>
#include <jsc/jsc.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <tavro/shell/quote.hpp>

namespace {

JSCContext* context() {
  static JSCContext* shared = jsc_context_new();
  return shared;
}

// The string the literal denotes, or nullopt-like "" with ok=false.
bool read_back(const std::string& literal, std::string& out) {
  std::string code = "'use strict';(" + literal + ")";
  JSCValue* value = jsc_context_evaluate(context(), code.data(), static_cast<gssize>(code.size()));
  bool ok = jsc_context_get_exception(context()) == nullptr && jsc_value_is_string(value);
  if (ok) {
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    out.assign(data, size);
    g_bytes_unref(bytes);
  }
  jsc_context_clear_exception(context());
  g_object_unref(value);
  return ok;
}

// NUL included (GLib's validator refuses NUL bytes).
bool valid_utf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

}  // namespace

// The engine keeps a few allocations of its own for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libjavascriptcoregtk\n";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto literal = tavro::shell::quote_for_script(text);

  // Nothing that ends a line or the literal appears raw.
  if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"') std::abort();
  for (std::size_t i = 1; i + 1 < literal.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(literal[i]);
    if (c < 0x20 || c == 0x7F) std::abort();
    if (c == '\\')
      ++i;  // the escaped character
    else if (c == '"')
      std::abort();
  }

  std::string back;
  if (!read_back(literal, back)) std::abort();
  const bool valid = valid_utf8(text);
  if (valid && back != text) std::abort();
  if (!valid && !valid_utf8(back)) std::abort();
  return 0;
}
