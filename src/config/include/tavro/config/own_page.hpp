// Tells the application's own page from any other: window "main" showing an
// https page on the panel's host. Pure: any thread.
#pragma once

#include <string_view>

namespace tavro::config {

// `address` is the calling document's address as the command channel saw it
// when the call arrived, never the window's address at a later moment.
bool is_own_page_at(std::string_view label, std::string_view address);

}  // namespace tavro::config
