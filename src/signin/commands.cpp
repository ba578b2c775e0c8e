#include "tavro/signin/commands.hpp"

namespace tavro::signin {

// Bodies land with the shared sign-in; until then every command says "worker".
void signin_state_command(const webview::WebviewWindow&, const OwnPageCheck&, const webview::Resolver& r) {
  r.reject("worker");
}
void mint_command(webview::AppHandle, webview::WebviewWindow, std::string, OwnPageCheck, webview::Resolver r) {
  r.reject("worker");
}
void share_command(webview::AppHandle, webview::WebviewWindow, std::string, OwnPageCheck, webview::Resolver r) {
  r.reject("worker");
}
void forget_command(webview::AppHandle, webview::Resolver r) { r.reject("worker"); }
void forget_here_command(webview::AppHandle, webview::WebviewWindow, OwnPageCheck, webview::Resolver r) {
  r.reject("worker");
}

}  // namespace tavro::signin
