// Further windows in this process and further shell processes, both on the
// panel's host. open_window: any thread (window work is carried to the main
// thread); open_app_window: any thread. The helpers are pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tavro/expected.hpp>
#include <tavro/url/url.hpp>
#include <tavro/webview/app.hpp>
#include <tavro/webview/window.hpp>

namespace tavro::shell {

struct FurtherWindowRequest {
  std::string url;
  std::optional<double> width;
  std::optional<double> height;
  std::optional<std::string> label;
  std::optional<std::string> title;
};

// tavro_open_window: a further window, or the existing one under that label shown and focused.
std::expected<void, std::string> open_window(const webview::AppHandle& app,
                                             const FurtherWindowRequest& request);
// tavro_open_app_window: this program started again on the address, left to run on its own.
std::expected<void, std::string> open_app_window(const std::string& address);

// The error texts of the address check, which differ by command.
struct AddressCheckTexts {
  std::string_view no_panel_address;
  std::string_view bad_address;
  std::string_view foreign_host;
};
extern const AddressCheckTexts open_window_texts;
extern const AddressCheckTexts open_app_window_texts;

// Accepts only https addresses on the panel's host; gives the parsed address.
std::expected<url::Url, std::string> check_panel_host_address(std::string_view address,
                                                              const AddressCheckTexts& texts);
// Keeps up to 48 of [A-Za-z0-9_-]; "tavro-game" when none is given or kept.
std::string further_window_label(const std::optional<std::string>& label);
// The settings of a new further window on an accepted address.
webview::WindowSettings further_window_settings(const url::Url& address, const FurtherWindowRequest& request);

}  // namespace tavro::shell
