// The page's sign-in commands. Each answers its resolver exactly once.
// signin_state_command: main thread. The others: a run-time worker task;
// their vault work runs on the blocking pool.
//
// `document` is the calling document as the channel recorded it when the call
// arrived: the own-page commands judge that document, and act only while
// the caller's window still shows it ("no" otherwise).
#pragma once

#include <string>
#include <tavro/webview/app.hpp>
#include <tavro/webview/resolver.hpp>

namespace tavro::signin {

void signin_state_command(const webview::WebviewWindow& caller, const webview::CallerDocument& document,
                          const webview::Resolver& resolver);
void mint_command(webview::AppHandle app, webview::WebviewWindow caller, webview::CallerDocument document,
                  std::string access, webview::Resolver resolver);
void share_command(webview::AppHandle app, webview::WebviewWindow caller, webview::CallerDocument document,
                   std::string ticket, webview::Resolver resolver);
void forget_command(webview::AppHandle app, webview::Resolver resolver);
void forget_here_command(webview::AppHandle app, webview::WebviewWindow caller,
                         webview::CallerDocument document, webview::Resolver resolver);

}  // namespace tavro::signin
