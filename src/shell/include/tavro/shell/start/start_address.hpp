// The start address: the built-in panel address, or the first argument when
// it is an https address on the panel's host. Pure: any thread.
#pragma once

#include <string>
#include <vector>

namespace tavro::shell {

// `args` is the whole argument list, entry 0 (the program) included.
std::string choose_start_address(const std::vector<std::string>& args);

}  // namespace tavro::shell
