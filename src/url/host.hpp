// The host parser and serializer: domains (through UTS #46), IPv4, IPv6 and
// opaque hosts. Any thread.
#pragma once

#include <string>
#include <string_view>

namespace tavro::url::detail {

enum class HostKind : unsigned char { special, opaque };

// Parses `input` and writes the serialized host to `out`. Returns nullptr on
// success, else the name of the validation error that made it fail.
const char* parse_host(std::string_view input, HostKind kind, std::string& out);

}  // namespace tavro::url::detail
