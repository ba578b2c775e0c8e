// The page's sign-in commands. The vault work runs on the run time's blocking
// pool; its continuation answers the page from a worker.
#include "tavro/signin/commands.hpp"

#include <filesystem>
#include <optional>
#include <tavro/config/own_page.hpp>
#include <tavro/config/settings.hpp>
#include <tavro/shared_signin/log.hpp>
#include <tavro/shared_signin/vault.hpp>
#include <tavro/url/url.hpp>
#include <tavro/webview/invoke.hpp>
#include <utility>

#include "signin_config.hpp"
#include "tavro/signin/watcher.hpp"

namespace tavro::signin {

namespace {

namespace ss = shared_signin;
using TaskResult = std::expected<void, std::string>;    // mint and adopt: success or the error word
using ForgetResult = std::expected<bool, std::string>;  // had_record or the error word

void answer_task(const webview::Resolver& resolver, const std::optional<TaskResult>& result) {
  if (!result) return resolver.reject("worker");
  if (!*result) return resolver.reject(result->error());
  resolver.resolve(true);
}

// The forget work: false without touching the vault when the shared sign-in is off.
void run_forget_task(const webview::AppHandle& app, std::function<void(ForgetResult)> done) {
  if (!shared_signin_enabled()) return done(false);
  auto dir = ss::shared_vault_dir();
  app.runtime().spawn_blocking<ForgetResult>(
      [dir = std::move(dir)] { return ss::forget_task(signin_config(), dir); },
      [done = std::move(done)](std::optional<ForgetResult> result) {
        done(result ? std::move(*result) : ForgetResult(std::unexpected(std::string("worker"))));
      });
}

// After this shell's own sign-out: the watcher must not follow it, the page
// loses its own sign-in and shows the panel again.
void clear_here(const webview::WebviewWindow& caller) {
  last_signed_out_at().store(ss::read_signed_out_at(ss::shared_vault_dir()));
  ss::log_line("forget: this app clears its cookies now");
  (void)caller.clear_all_browsing_data();
  if (auto panel = url::Url::parse(config::panel_address())) (void)caller.navigate(panel->href());
}

// The calling document is the own page and the window shows it still: a
// call whose document has gone does nothing, whatever the window shows now.
bool from_own_page(const webview::WebviewWindow& caller, const webview::CallerDocument& document) {
  if (!config::is_own_page_at(caller.label(), document.address)) return false;
  auto shown = caller.document_number();
  return shown && *shown == document.document;
}

// Mint and adopt: only from the own page, false while the shared sign-in is
// off, else the task on the blocking pool answers true or its error word.
template <class Task>
void run_record_task(const webview::AppHandle& app, const webview::WebviewWindow& caller,
                     const webview::CallerDocument& document, webview::Resolver resolver, Task task) {
  if (!from_own_page(caller, document)) return resolver.reject("no");
  if (!shared_signin_enabled()) return resolver.resolve(false);
  app.runtime().spawn_blocking<TaskResult>(
      [dir = ss::shared_vault_dir(), task = std::move(task)]() mutable { return task(dir); },
      [resolver](std::optional<TaskResult> result) { answer_task(resolver, result); });
}

}  // namespace

void signin_state_command(const webview::WebviewWindow& caller, const webview::CallerDocument& document,
                          const webview::Resolver& resolver) {
  if (!from_own_page(caller, document)) return resolver.reject("no");
  bool signed_in = false;
  if (shared_signin_enabled()) {
    // A read alone: no lock, no request. A store failure reads as signed out.
    auto vault = shell_vault(ss::shared_vault_dir());
    auto record = ss::read_shared_record(vault);
    signed_in = record.has_value() && record->has_value();
  }
  resolver.resolve(webview::Json{{"signed_in", signed_in}});
}

void mint_command(webview::AppHandle app, webview::WebviewWindow caller, webview::CallerDocument document,
                  std::string access, webview::Resolver resolver) {
  run_record_task(app, caller, document, std::move(resolver),
                  [access = std::move(access)](const std::filesystem::path& dir) mutable {
                    return ss::mint_task(signin_config(), dir, std::move(access));
                  });
}

void share_command(webview::AppHandle app, webview::WebviewWindow caller, webview::CallerDocument document,
                   std::string ticket, webview::Resolver resolver) {
  run_record_task(app, caller, document, std::move(resolver),
                  [ticket = std::move(ticket)](const std::filesystem::path& dir) mutable {
                    return ss::adopt_task(signin_config(), dir, std::move(ticket));
                  });
}

void forget_command(webview::AppHandle app, webview::Resolver resolver) {
  run_forget_task(app, [resolver](ForgetResult outcome) { webview::settle(resolver, outcome); });
}

void forget_here_command(webview::AppHandle app, webview::WebviewWindow caller,
                         webview::CallerDocument document, webview::Resolver resolver) {
  if (!from_own_page(caller, document)) return resolver.reject("no");
  run_forget_task(app, [caller, resolver](ForgetResult outcome) {
    if (outcome) clear_here(caller);
    webview::settle(resolver, outcome);
  });
}

}  // namespace tavro::signin
