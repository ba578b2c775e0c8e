// The native end of the command channel: one script-message handler with
// reply per web view, in the isolated channel world of its top frame.
#include <jsc/jsc.h>

#include <optional>
#include <string_view>
#include <tavro/webview/core_commands.hpp>

#include "app_state.hpp"
#include "channel_json.hpp"
#include "channel_payload.hpp"
#include "resolver_state.hpp"

namespace tavro::webview {

namespace {

// A page's pending promise. Main thread for everything that touches WebKit;
// the last reference may go on any thread, so the release is carried over.
struct PendingReply {
  WebKitScriptMessageReply* reply = nullptr;
  GObjectRef<JSCContext> context;
  std::weak_ptr<WindowRecord> record;
  std::uint64_t document = 0;
  std::weak_ptr<MainQueue> queue;

  ~PendingReply() {
    if (on_main_thread()) {
      webkit_script_message_reply_unref(reply);
      return;
    }
    auto* raw = reply;
    auto* context_ref = context.get() ? static_cast<JSCContext*>(g_object_ref(context.get())) : nullptr;
    auto release = [raw, context_ref] {
      webkit_script_message_reply_unref(raw);
      if (context_ref) g_object_unref(context_ref);
    };
    // With the loop gone the process is ending: leaving both unreleased is
    // safer than releasing WebKit objects off the main thread.
    if (auto q = queue.lock()) q->push(release);
    context = {};  // its reference moved into `release` (or is left behind)
  }
};

std::string encode_answer(const std::expected<Json, std::string>& answer) {
  Json out = answer ? Json{{"ok", true}, {"value", *answer}} : Json{{"ok", false}, {"error", answer.error()}};
  return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Main thread. A page that has moved on to another document gets nothing.
void deliver(PendingReply& pending, const std::string& text) {
  auto record = pending.record.lock();
  if (!record || record->destroyed || record->document != pending.document) return;
  JSCValue* value = jsc_value_new_string(pending.context.get(), text.c_str());
  webkit_script_message_reply_return_value(pending.reply, value);
  g_object_unref(value);
}

Resolver make_resolver(const std::shared_ptr<AppState>& state, const std::shared_ptr<WindowRecord>& record,
                       WebKitScriptMessageReply* reply, JSCValue* message) {
  auto pending = std::make_shared<PendingReply>();
  pending->reply = webkit_script_message_reply_ref(reply);
  pending->context = GObjectRef<JSCContext>::retain(jsc_value_get_context(message));
  pending->record = record;
  pending->document = record->document;
  pending->queue = state->queue;
  std::weak_ptr<MainQueue> queue = state->queue;
  return Resolver::from_callback([pending, queue](std::expected<Json, std::string> answer) {
    std::string text = encode_answer(answer);
    if (on_main_thread()) {
      deliver(*pending, text);
    } else if (auto q = queue.lock()) {
      q->push([pending, text = std::move(text)] { deliver(*pending, text); });
    }
  });
}

// The property's text as the context gives it (UTF-8), without another copy.
GCharPtr string_text(JSCValue* object, const char* name) {
  GObjectRef<JSCValue> value = GObjectRef<JSCValue>::adopt(jsc_value_object_get_property(object, name));
  if (!value || !jsc_value_is_string(value.get())) return GCharPtr();
  return GCharPtr(jsc_value_to_string(value.get()));
}

std::optional<std::string> string_property(JSCValue* object, const char* name) {
  GCharPtr text = string_text(object, name);
  if (!text) return std::nullopt;
  return std::string(text.get());
}

std::optional<Payload> read_payload(JSCValue* message) {
  auto kind = string_property(message, "kind");
  if (kind == "bytes") {
    // Typed arrays do not survive the message as such: the relay sends them as base64.
    GCharPtr text = string_text(message, "base64");
    if (!text) return std::nullopt;
    std::string_view encoded(text.get());
    if (encoded.size() / 4 * 3 > kMaxBytesPayload + 2) return std::nullopt;
    auto bytes = decode_relay_base64(encoded);
    if (!bytes) return std::nullopt;
    return Payload(std::move(*bytes));
  }
  GCharPtr text = string_text(message, "json");
  if (kind != "json" || !text) return std::nullopt;
  auto json = parse_arguments(text.get());
  if (!json) return std::nullopt;
  return Payload(std::move(*json));
}

// Is the calling page's address allowed to call, and is it local?
struct CallerPage {
  url::Url url;
  bool local = false;
};

std::optional<CallerPage> caller_page(WindowRecord& record, const std::string& sent_origin) {
  const char* uri = webkit_web_view_get_uri(record.view);
  if (!uri) return std::nullopt;
  auto parsed = url::Url::parse(uri);
  if (!parsed) return std::nullopt;
  const bool local = parsed->scheme() == kLocalScheme && parsed->host() == "localhost";
  // The relay reports the calling document's origin; a document that is no
  // longer the view's current one (or never was) does not match it.
  const std::string expected = local ? std::string(kLocalOrigin) : parsed->origin();
  if (expected == "null" || expected != sent_origin) return std::nullopt;
  return CallerPage{std::move(*parsed), local};
}

void dispatch(const std::shared_ptr<AppState>& state, InvokeRequest& request) {
  AppHandle app(state);
  const auto& core = core_command_table();
  if (auto found = core.find(request.name); found != core.end()) {
    found->second(request, app);
    return;
  }
  if (!state->invoke || !state->invoke(request, app))
    request.resolver.reject("Command " + request.name + " not found");
}

gboolean on_channel_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                            gpointer data) {
  auto record = static_cast<std::weak_ptr<WindowRecord>*>(data)->lock();
  auto state = record ? record->app.lock() : nullptr;
  if (!record || !state || record->destroyed) {
    webkit_script_message_reply_return_error_message(reply, "window not found");
    return TRUE;
  }
  auto name = string_property(message, "name");
  auto origin = string_property(message, "origin");
  auto payload = read_payload(message);
  if (!name || !origin || !payload) {
    webkit_script_message_reply_return_error_message(reply, "malformed command message");
    return TRUE;
  }
  InvokeRequest request{*name, std::move(*payload), WebviewWindow(record, record->label),
                        make_resolver(state, record, reply, message)};
  try {
    auto page = caller_page(*record, *origin);
    if (!page || !state->context.permissions.allows(request.name, record->label, page->url, page->local)) {
      request.resolver.reject("Command " + request.name + " not allowed by ACL");
      return TRUE;
    }
    dispatch(state, request);
  } catch (const std::exception& error) {
    request.resolver.reject(error.what());
  } catch (...) {
    request.resolver.reject("internal error");
  }
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  if (auto record = static_cast<std::weak_ptr<WindowRecord>*>(data)->lock()) {
    // A new document: earlier promises and listeners belonged to the old one.
    ++record->document;
    record->page_listening.clear();
  }
}

void delete_weak_record(gpointer data, GClosure*) {
  delete static_cast<std::weak_ptr<WindowRecord>*>(data);
}

}  // namespace

void attach_channel(const std::shared_ptr<AppState>& state, const std::shared_ptr<WindowRecord>& record) {
  auto* relay = webkit_user_script_new_for_world(
      std::string(channel_relay_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kChannelWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(record->content, relay);
  webkit_user_script_unref(relay);
  webkit_user_content_manager_register_script_message_handler_with_reply(record->content, kChannelHandler,
                                                                         kChannelWorld);
  const std::string signal = std::string("script-message-with-reply-received::") + kChannelHandler;
  g_signal_connect_data(record->content, signal.c_str(), G_CALLBACK(on_channel_message),
                        new std::weak_ptr<WindowRecord>(record), delete_weak_record, GConnectFlags{});
  g_signal_connect_data(record->view, "load-changed", G_CALLBACK(on_load_changed),
                        new std::weak_ptr<WindowRecord>(record), delete_weak_record, GConnectFlags{});
  (void)state;
}

void deliver_page_event(WindowRecord& record, const std::string& text) {
  const std::string literal = Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
  const std::string code = "window.__tavroDeliverEvent && window.__tavroDeliverEvent(" + literal + ");";
  webkit_web_view_evaluate_javascript(record.view, code.c_str(), static_cast<gssize>(code.size()),
                                      kChannelWorld, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace tavro::webview
