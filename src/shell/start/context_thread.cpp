/*
 * Builds the application context on a helper thread with an 8 MiB stack while the caller waits.
 * One job object carries the assets in and the context out; thread setup or join failures are
 * fatal.
 */
#include <pthread.h>

#include <cstring>
#include <optional>
#include <string>
#include <tavro/config/app_context.hpp>
#include <tavro/webview/fatal.hpp>

#include "tavro/shell/start/startup.hpp"

namespace tavro::shell {
namespace {

constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;
constexpr const char* kThreadError = "unable to create thread with 8MiB stack";

struct ContextJob {
  webview::AssetTable assets;
  std::optional<webview::AppContext> context;
};

// The context thread's body: a failure inside build_app_context is fatal
// there, so the thread always hands back a context.
void* build_context_thread(void* data) {
  auto& job = *static_cast<ContextJob*>(data);
  pthread_setname_np(pthread_self(), "app-context");
  job.context.emplace(config::build_app_context(std::move(job.assets)));
  return nullptr;
}

// The pthread calls return their error code instead of setting errno, so it is passed in
// explicitly.
[[noreturn]] void fatal_code(const char* what, int code) {
  webview::fatal(std::string(what) + ": " + std::strerror(code));
}

}  // namespace

webview::AppContext build_context_on_thread(webview::AssetTable assets) {
  // The job lives on this stack frame and the thread holds a bare pointer to it, so the function
  // must not return before the join.
  ContextJob job{.assets = std::move(assets), .context = std::nullopt};
  pthread_attr_t attributes;
  if (int rc = pthread_attr_init(&attributes); rc != 0) fatal_code(kThreadError, rc);
  if (int rc = pthread_attr_setstacksize(&attributes, kContextStackSize); rc != 0)
    fatal_code(kThreadError, rc);
  pthread_t thread;
  int rc = pthread_create(&thread, &attributes, build_context_thread, &job);
  pthread_attr_destroy(&attributes);
  if (rc != 0) fatal_code(kThreadError, rc);
  if (int join = pthread_join(thread, nullptr); join != 0)
    fatal_code("unable to join the context thread", join);
  // The join makes the thread's write visible here, and the context is set by then.
  return std::move(*job.context);
}

}  // namespace tavro::shell
