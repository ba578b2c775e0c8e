// The page's sign-in commands. Each answers its resolver exactly once.
// signin_state_command: main thread. The others: a run-time worker task;
// their vault work runs on the blocking pool.
#pragma once

#include <functional>
#include <string>
#include <tavro/webview/app.hpp>
#include <tavro/webview/invoke.hpp>

namespace tavro::signin {

// The own-page test, supplied by the shell core.
using OwnPageCheck = std::function<bool(const webview::WebviewWindow& caller)>;

void signin_state_command(const webview::WebviewWindow& caller, const OwnPageCheck& own_page,
                          const webview::Resolver& resolver);
void mint_command(webview::AppHandle app, webview::WebviewWindow caller, std::string access,
                  OwnPageCheck own_page, webview::Resolver resolver);
void share_command(webview::AppHandle app, webview::WebviewWindow caller, std::string ticket,
                   OwnPageCheck own_page, webview::Resolver resolver);
void forget_command(webview::AppHandle app, webview::Resolver resolver);
void forget_here_command(webview::AppHandle app, webview::WebviewWindow caller, OwnPageCheck own_page,
                         webview::Resolver resolver);

}  // namespace tavro::signin
