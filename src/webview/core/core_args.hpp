// Reading the JSON object arguments of core commands. A missing or mistyped
// member reads as nothing; the command then answers its own error text.
//
// Threads: any (pure functions of the request).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tavro/webview/app.hpp>
#include <tavro/webview/invoke.hpp>

namespace tavro::webview::core {

inline const Json* member(const InvokeRequest& request, const char* key) {
  const Json* json = std::get_if<Json>(&request.payload);
  if (!json || !json->is_object()) return nullptr;
  auto found = json->find(key);
  return found == json->end() ? nullptr : &*found;
}

inline std::optional<std::string> string_arg(const InvokeRequest& request, const char* key) {
  const Json* value = member(request, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

inline std::optional<double> number_arg(const InvokeRequest& request, const char* key) {
  const Json* value = member(request, key);
  if (!value || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

inline std::optional<std::uint64_t> id_arg(const InvokeRequest& request, const char* key = "rid") {
  const Json* value = member(request, key);
  if (!value || !value->is_number_unsigned()) return std::nullopt;
  return value->get<std::uint64_t>();
}

inline std::optional<bool> bool_arg(const InvokeRequest& request, const char* key) {
  const Json* value = member(request, key);
  if (!value || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

}  // namespace tavro::webview::core
