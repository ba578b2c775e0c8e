// Evaluates script text in a real JavaScriptCore context (the engine of
// WebKitGTK) for tests that must know how a page reads a literal.
#pragma once

#include <jsc/jsc.h>

#include <string>

namespace tavro::shell::testing_support {

// The string value of `code` (NULs included), or "exception: ..." / "not a string".
inline std::string evaluate_script(const std::string& code) {
  JSCContext* context = jsc_context_new();
  JSCValue* value = jsc_context_evaluate(context, code.data(), static_cast<gssize>(code.size()));
  std::string result;
  if (JSCException* exception = jsc_context_get_exception(context)) {
    result = std::string("exception: ") + jsc_exception_get_message(exception);
  } else if (!jsc_value_is_string(value)) {
    result = "not a string";
  } else {
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    result.assign(data, size);
    g_bytes_unref(bytes);
  }
  g_object_unref(value);
  g_object_unref(context);
  return result;
}

// The string that `literal` denotes; `strict` evaluates it as strict-mode code.
inline std::string evaluate_literal(const std::string& literal, bool strict) {
  return evaluate_script(std::string(strict ? "'use strict';\n" : "") + "(" + literal + ")");
}

}  // namespace tavro::shell::testing_support
