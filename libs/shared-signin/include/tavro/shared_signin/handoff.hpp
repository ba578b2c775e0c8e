// The platform's session hand-off address. Pure text functions: any thread.
#pragma once

#include <string>
#include <string_view>

namespace tavro::shared_signin {

// origin + "/api/sso/session?ticket=" + encoded ticket + "&next=" + encoded path.
std::string session_handoff_url(std::string_view platform_origin, std::string_view ticket,
                                std::string_view return_path);
// Every byte but A-Z a-z 0-9 - . _ ~ as "%" and two upper-case hex digits.
std::string percent_encode(std::string_view text);
// The path, query and fragment of an address; begins with "/", never with "//".
std::string return_path(std::string_view address);

}  // namespace tavro::shared_signin
