// Reading a command's page arguments from its payload. Pure: any thread.
//
// Each reader takes the command name and the argument's key for its error
// text, the "invalid args" text that the page receives on a rejection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tavro/expected.hpp>
#include <tavro/webview/invoke.hpp>

namespace tavro::shell {

using webview::Payload;

// "invalid args `<key>` for command `<command>`: <detail>"
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view detail);

// A JSON string, unchanged; absent and null are errors.
std::expected<std::string, std::string> arg_string(const Payload& payload, std::string_view command,
                                                   std::string_view key);
// The same, read where it is in the payload (valid while the payload is): a
// large text is not copied.
std::expected<std::string_view, std::string> arg_string_view(const Payload& payload, std::string_view command,
                                                             std::string_view key);
// A JSON string; absent and null give nullopt.
std::expected<std::optional<std::string>, std::string> arg_optional_string(const Payload& payload,
                                                                           std::string_view command,
                                                                           std::string_view key);
// Any JSON number as a double; absent and null give nullopt.
std::expected<std::optional<double>, std::string> arg_optional_number(const Payload& payload,
                                                                      std::string_view command,
                                                                      std::string_view key);
// Any JSON number as the nearest single-precision float; absent and null give nullopt.
std::expected<std::optional<float>, std::string> arg_optional_float(const Payload& payload,
                                                                    std::string_view command,
                                                                    std::string_view key);
// A JSON integer from 0 to 2^64-1; absent and null give nullopt.
std::expected<std::optional<std::uint64_t>, std::string> arg_optional_unsigned(const Payload& payload,
                                                                               std::string_view command,
                                                                               std::string_view key);

}  // namespace tavro::shell
