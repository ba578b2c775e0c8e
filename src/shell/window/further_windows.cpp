#include <algorithm>
#include <filesystem>
#include <system_error>
#include <tavro/config/settings.hpp>
#include <tavro/resources/resources.hpp>
#include <tavro/shell/window/further_windows.hpp>
#include <tavro/shell/process.hpp>
#include <tavro/shell/quote.hpp>

namespace tavro::shell {
namespace {

// The platform's name in Persian.
constexpr std::string_view kDefaultTitle = "\u062A\u0627\u0648\u0631\u0648";
constexpr std::string_view kDefaultLabel = "tavro-game";
constexpr std::size_t kLabelLimit = 48;

bool allowed_in_label(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

std::string further_window_script() {
  return "window.__TV_PANEL_URL=" + quote_for_script(config::panel_address()) + ";\n" +
         resources::bridge_script(config::settings().platform_domain);
}

// Shows and focuses the window of that label, if there is one; failures of
// both requests are dropped.
bool show_and_focus(const webview::AppHandle& app, const std::string& label) {
  auto existing = app.get_webview_window(label);
  if (!existing) return false;
  (void)existing->show();
  (void)existing->set_focus();
  return true;
}

}  // namespace

const AddressCheckTexts open_window_texts{"tavro_open_window: no panel address",
                                          "tavro_open_window: bad address",
                                          "tavro_open_window: foreign host refused"};
const AddressCheckTexts open_app_window_texts{"tavro_open_app_window: no panel address", "bad address",
                                              "foreign host refused"};

std::expected<url::Url, std::string> check_panel_host_address(std::string_view address,
                                                              const AddressCheckTexts& texts) {
  auto panel = url::Url::parse(config::panel_address());
  if (!panel) return std::unexpected(std::string(texts.no_panel_address));
  auto parsed = url::Url::parse(address);
  if (!parsed) return std::unexpected(std::string(texts.bad_address));
  if (parsed->scheme() != "https" || !parsed->has_host() || parsed->host() != panel->host())
    return std::unexpected(std::string(texts.foreign_host));
  return std::move(*parsed);
}

std::string further_window_label(const std::optional<std::string>& label) {
  std::string kept;
  for (char c : label.value_or(std::string(kDefaultLabel))) {
    if (kept.size() == kLabelLimit) break;
    if (allowed_in_label(c)) kept.push_back(c);
  }
  return kept.empty() ? std::string(kDefaultLabel) : kept;
}

webview::WindowSettings further_window_settings(const url::Url& address,
                                                const FurtherWindowRequest& request) {
  webview::WindowSettings settings;
  settings.label = further_window_label(request.label);
  settings.url = webview::WindowUrl::external(address.href());
  settings.title = request.title.value_or(std::string(kDefaultTitle));
  settings.inner_size = {std::clamp(request.width.value_or(1280.0), 480.0, 7680.0),
                         std::clamp(request.height.value_or(800.0), 360.0, 4320.0)};
  settings.min_inner_size = std::nullopt;
  settings.maximized = false;
  settings.visible = true;
  settings.focused = true;
  settings.decorations = true;
  settings.resizable = true;
  settings.center = false;
  settings.init_scripts = {further_window_script()};
  return settings;
}

std::expected<void, std::string> open_window(const webview::AppHandle& app,
                                             const FurtherWindowRequest& request) {
  auto address = check_panel_host_address(request.url, open_window_texts);
  if (!address) return std::unexpected(address.error());
  std::string label = further_window_label(request.label);
  if (show_and_focus(app, label)) return {};
  auto window = app.create_window(further_window_settings(*address, request));
  if (!window) {
    // Two calls for one label at once: the one that lost the race finds the
    // other's window and brings it forward, as it would have a moment later.
    if (show_and_focus(app, label)) return {};
    return std::unexpected(window.error());
  }
  (void)window->set_focus();
  return {};
}

std::expected<void, std::string> open_app_window(const std::string& address) {
  auto accepted = check_panel_host_address(address, open_app_window_texts);
  if (!accepted) return std::unexpected(accepted.error());
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(os_error_text(error.value()));
  ProcessSpec spec;
  spec.program = self.string();
  spec.args = {accepted->href()};
  return spawn_detached(spec);
}

}  // namespace tavro::shell
