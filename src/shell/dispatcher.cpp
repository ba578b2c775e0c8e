// The page command table: exact names, argument decoding in table order,
// synchronous bodies on the main thread, asynchronous ones as run-time tasks.
#include <exception>
#include <memory>
#include <string_view>
#include <tavro/shell/args.hpp>
#include <tavro/shell/dispatcher.hpp>
#include <tavro/shell/speech.hpp>
#include <tavro/shell/update/commands.hpp>
#include <tavro/shell/window/control.hpp>
#include <tavro/shell/window/further_windows.hpp>
#include <tavro/shell/window/gate.hpp>
#include <tavro/signin/commands.hpp>
#include <utility>

namespace tavro::shell {
namespace {

using webview::AppHandle;
using webview::InvokeRequest;
using webview::Resolver;
using webview::settle;

// A null result means that the rejection has already been sent, so the caller only has to return.
// The shared pointer keeps the slot alive while the command uses it.
std::shared_ptr<UpdateSlot> update_slot(const AppHandle& app, const Resolver& resolver) {
  auto slot = app.state<UpdateSlot>();
  // Registered by the setup hook before any window exists; a clear answer all the same.
  if (!slot) resolver.reject("update slot not registered");
  return slot;
}

// Decodes a value or rejects with its error; the command stops at the first failure.
#define TAVRO_TAKE(var, expr)                        \
  auto var = (expr);                                 \
  if (!var) {                                        \
    request.resolver.reject(std::move(var).error()); \
    return;                                          \
  }

// ---- synchronous commands

void tts_stop_command(InvokeRequest& request, AppHandle&) {
  tts_stop();
  request.resolver.resolve(nullptr);
}

// Only text is required; lang and rate may be missing or null.
void tts_speak_command(InvokeRequest& request, AppHandle&) {
  TAVRO_TAKE(text, arg_string(request.payload, request.name, "text"));
  TAVRO_TAKE(lang, arg_optional_string(request.payload, request.name, "lang"));
  TAVRO_TAKE(rate, arg_optional_float(request.payload, request.name, "rate"));
  // The dereference removes the expected layer alone: *lang and *rate are still optionals, so
  // tts_speak can tell an absent value from a given one.
  settle(request.resolver, tts_speak(*text, *lang, *rate));
}

void tts_available_command(InvokeRequest& request, AppHandle&) {
  request.resolver.resolve(tts_available());
}

// Serves both tavro_gate_open and tavro_gate_show. It passes on the window and the recorded
// calling document, because gate_open checks both before it shows anything.
void gate_command(InvokeRequest& request, AppHandle&) {
  TAVRO_TAKE(caller, request.webview_window());
  settle(request.resolver, gate_open(*caller, request.caller));
}

void app_ready_command(InvokeRequest& request, AppHandle&) {
  TAVRO_TAKE(caller, request.webview_window());
  settle(request.resolver, app_ready(*caller, request.caller));
}

void open_app_window_command(InvokeRequest& request, AppHandle&) {
  TAVRO_TAKE(address, arg_string(request.payload, request.name, "url"));
  settle(request.resolver, open_app_window(*address));
}

// The slot is looked up before the arguments are decoded, so without a slot the page gets that
// error even if its arguments are bad as well.
void update_begin_command(InvokeRequest& request, AppHandle& app) {
  auto slot = update_slot(app, request.resolver);
  // update_slot has already rejected the call; a second answer must not follow.
  if (!slot) return;
  TAVRO_TAKE(filename, arg_string(request.payload, request.name, "filename"));
  TAVRO_TAKE(total, arg_optional_unsigned(request.payload, request.name, "total"));
  settle(request.resolver, update_begin(*slot, *filename, *total));
}

void update_chunk_command(InvokeRequest& request, AppHandle& app) {
  auto slot = update_slot(app, request.resolver);
  if (!slot) return;
  // The view points into request.payload, so a large chunk is not copied here. The payload must
  // stay unchanged until update_chunk has returned.
  TAVRO_TAKE(data, arg_string_view(request.payload, request.name, "data"));
  settle(request.resolver, update_chunk(app, *slot, *data));
}

void update_install_command(InvokeRequest& request, AppHandle& app) {
  auto slot = update_slot(app, request.resolver);
  if (!slot) return;
  settle(request.resolver, update_install(app, *slot));
}

// The qualified call below is needed because the sign-in function has the same name as this one.
// It receives the resolver and gives the answer itself, so settle is not used.
void signin_state_command(InvokeRequest& request, AppHandle&) {
  TAVRO_TAKE(caller, request.webview_window());
  signin::signin_state_command(*caller, request.caller, request.resolver);
}

// ---- asynchronous commands: these run inside their run-time task

void window_ctl_task(InvokeRequest& request, AppHandle&) {
  TAVRO_TAKE(caller, request.webview_window());
  TAVRO_TAKE(op, arg_string(request.payload, request.name, "op"));
  // Width and height are decoded for every op, so a size of the wrong type rejects the call even
  // if the op has no use for it.
  TAVRO_TAKE(width, arg_optional_number(request.payload, request.name, "width"));
  TAVRO_TAKE(height, arg_optional_number(request.payload, request.name, "height"));
  settle(request.resolver, window_ctl(*caller, *op, *width, *height));
}

void open_window_task(InvokeRequest& request, AppHandle& app) {
  FurtherWindowRequest further;
  TAVRO_TAKE(address, arg_string(request.payload, request.name, "url"));
  TAVRO_TAKE(width, arg_optional_number(request.payload, request.name, "width"));
  TAVRO_TAKE(height, arg_optional_number(request.payload, request.name, "height"));
  TAVRO_TAKE(label, arg_optional_string(request.payload, request.name, "label"));
  TAVRO_TAKE(title, arg_optional_string(request.payload, request.name, "title"));
  // Filled only once all five arguments have decoded. The strings are moved, so address, label and
  // title must not be read after this line; a missing label or title stays nullopt and does not
  // become an empty string.
  further = {std::move(*address), *width, *height, std::move(*label), std::move(*title)};
  settle(request.resolver, open_window(app, further));
}

void signin_mint_task(InvokeRequest& request, AppHandle& app) {
  TAVRO_TAKE(caller, request.webview_window());
  TAVRO_TAKE(access, arg_string(request.payload, request.name, "access"));
  // The window and the access text are handed over by move, as this task has no further use for
  // them. The resolver goes along too, and the answer is left to the sign-in code.
  signin::mint_command(app, std::move(*caller), request.caller, std::move(*access), request.resolver);
}

void signin_share_task(InvokeRequest& request, AppHandle& app) {
  TAVRO_TAKE(caller, request.webview_window());
  TAVRO_TAKE(ticket, arg_string(request.payload, request.name, "ticket"));
  signin::share_command(app, std::move(*caller), request.caller, std::move(*ticket), request.resolver);
}

// Reads neither the calling window nor any argument, unlike signin_forget_here_task, which passes
// on the window and its document.
void signin_forget_task(InvokeRequest& request, AppHandle& app) {
  signin::forget_command(app, request.resolver);
}

void signin_forget_here_task(InvokeRequest& request, AppHandle& app) {
  TAVRO_TAKE(caller, request.webview_window());
  signin::forget_here_command(app, std::move(*caller), request.caller, request.resolver);
}

#undef TAVRO_TAKE

using Body = void (*)(InvokeRequest&, AppHandle&);
// Sync bodies run inside dispatch_command, before it returns. Async bodies run in a spawned task
// that owns the request, so they can still be at work after the call has returned.
enum class Runs { Sync, Async };

struct Command {
  std::string_view name;
  Runs runs;
  Body body;
};

// Names must be unique, since find_command returns the first match. The Runs value decides the
// thread of a body, so changing it also changes what that body may touch. A new name must be added
// to application_commands as well, to get its manifest entries and grants.
constexpr Command kCommands[] = {
    {"tts_stop", Runs::Sync, tts_stop_command},
    {"tts_speak", Runs::Sync, tts_speak_command},
    {"tts_available", Runs::Sync, tts_available_command},
    {"tavro_gate_open", Runs::Sync, gate_command},
    {"tavro_gate_show", Runs::Sync, gate_command},
    {"tavro_app_ready", Runs::Sync, app_ready_command},
    {"tavro_window_ctl", Runs::Async, window_ctl_task},
    {"tavro_open_window", Runs::Async, open_window_task},
    {"tavro_open_app_window", Runs::Sync, open_app_window_command},
    {"tavro_update_begin", Runs::Sync, update_begin_command},
    {"tavro_update_chunk", Runs::Sync, update_chunk_command},
    {"tavro_update_install", Runs::Sync, update_install_command},
    {"tavro_signin_state", Runs::Sync, signin_state_command},
    {"tavro_signin_mint", Runs::Async, signin_mint_task},
    {"tavro_signin_share", Runs::Async, signin_share_task},
    {"tavro_signin_forget", Runs::Async, signin_forget_task},
    {"tavro_signin_forget_here", Runs::Async, signin_forget_here_task},
};

// Compares whole names, case included. The pointer refers to the static table and stays valid for
// the life of the program.
const Command* find_command(std::string_view name) {
  for (const Command& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

// No exception may leave a command into the layer's callback or a worker.
void run_body(Body body, InvokeRequest& request, AppHandle& app) {
  // Both kinds of command pass through here, so a throwing body still gives the page a rejection.
  // A std::exception supplies its own text; anything else thrown has none to read and gets a fixed
  // one.
  try {
    body(request, app);
  } catch (const std::exception& error) {
    request.resolver.reject(error.what());
  } catch (...) {
    request.resolver.reject("command failed");
  }
}

}  // namespace

// True says that the name is known, not that the command succeeded: a rejected argument also
// returns true, and an asynchronous command may not have answered yet.
bool dispatch_command(InvokeRequest& request, AppHandle& app) {
  const Command* command = find_command(request.name);
  if (!command) return false;
  if (command->runs == Runs::Sync) {
    run_body(command->body, request, app);
    return true;
  }
  // The task may run after the caller's request is gone, so it takes the contents over; the
  // caller's object is left moved-from. Command is still valid after the move because it points
  // into the table, not into the request.
  auto task = std::make_shared<InvokeRequest>(std::move(request));
  // The shared pointer keeps the lambda copyable whether or not InvokeRequest is. The lambda must
  // be mutable because run_body takes its own copy of app by non-const reference.
  app.runtime().spawn([task, app, body = command->body]() mutable { run_body(body, *task, app); });
  return true;
}

}  // namespace tavro::shell
