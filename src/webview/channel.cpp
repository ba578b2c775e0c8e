// The native end of the command channel: one script-message handler with
// reply per web view, in the isolated channel world of its top frame.
#include <jsc/jsc.h>

#include <optional>
#include <string>
#include <string_view>
#include <tavro/webview/core_commands.hpp>
#include <unordered_map>

#include "app_state.hpp"
#include "channel_json.hpp"
#include "channel_payload.hpp"
#include "resolver_state.hpp"

namespace tavro::webview {

namespace {

constexpr std::string_view kNoAnswer = "the command ended without an answer";

// A page's pending promise. Main thread for everything that touches WebKit;
// the last reference may go on any thread, so the release is carried over.
// A promise whose command never answered is settled with kNoAnswer instead
// of WebKit's own empty answer.
struct PendingReply {
  WebKitScriptMessageReply* reply = nullptr;
  GObjectRef<JSCContext> context;
  std::weak_ptr<MainQueue> queue;
  bool answered = false;  // main thread

  ~PendingReply() {
    auto* raw = reply;
    const bool settle = !answered;
    auto release = [raw, settle] {
      if (settle) webkit_script_message_reply_return_error_message(raw, std::string(kNoAnswer).c_str());
      webkit_script_message_reply_unref(raw);
    };
    if (on_main_thread()) {
      release();
      return;
    }
    auto* context_ref = context.get() ? static_cast<JSCContext*>(g_object_ref(context.get())) : nullptr;
    // With the loop gone the process is ending: leaving both unreleased is
    // safer than releasing WebKit objects off the main thread.
    if (auto q = queue.lock()) {
      q->push([release, context_ref] {
        release();
        if (context_ref) g_object_unref(context_ref);
      });
    }
    context = {};  // its reference moved into the queued release (or is left behind)
  }
};

// "1" and the value's JSON text, or "0" and the error text as JSON: what the
// relay hands the page as it is.
std::string encode_answer(const std::expected<Json, std::string>& answer) {
  // The commonest answers, written without a serializer.
  if (answer && answer->is_boolean()) return answer->get<bool>() ? "1true" : "1false";
  if (answer && answer->is_null()) return "1null";
  std::string text =
      (answer ? *answer : Json(answer.error())).dump(-1, ' ', false, Json::error_handler_t::replace);
  text.insert(text.begin(), answer ? '1' : '0');
  return text;
}

// The same form for a value given as its JSON text; in place where the text
// has room to spare.
std::string encode_json_text_answer(std::string value) {
  value.insert(value.begin(), '1');
  return value;
}

// Main thread. The reply belongs to the promise of the document that made the
// call: WebKit hands it to that document only, also when the document comes
// back from the back/forward cache, and to no other. The engine takes the
// text by its length, without a UTF-16 copy on the way (a third of the time
// for a large answer), and the text goes as soon as the engine has its own copy.
void deliver(PendingReply& pending, std::string text) {
  if (pending.answered) return;
  pending.answered = true;
  using BytesPtr = UniquePtr<g_bytes_unref>;
  auto value = GObjectRef<JSCValue>::adopt(jsc_value_new_string_from_bytes(
      pending.context.get(), BytesPtr(g_bytes_new_static(text.data(), text.size())).get()));
  std::string().swap(text);
  webkit_script_message_reply_return_value(pending.reply, value.get());
}

Resolver make_resolver(const std::shared_ptr<AppState>& state, WebKitScriptMessageReply* reply,
                       JSCValue* message) {
  auto pending = std::make_shared<PendingReply>();
  pending->reply = webkit_script_message_reply_ref(reply);
  pending->context = GObjectRef<JSCContext>::retain(jsc_value_get_context(message));
  pending->queue = state->queue;
  std::weak_ptr<MainQueue> queue = state->queue;
  auto send = [pending, queue](std::string text) {
    if (on_main_thread()) {
      deliver(*pending, std::move(text));
    } else if (auto q = queue.lock()) {
      q->push([pending, text = std::move(text)]() mutable { deliver(*pending, std::move(text)); });
    }
  };
  auto answers = std::make_shared<Resolver::State>();
  answers->sink = [send](std::expected<Json, std::string> answer) { send(encode_answer(answer)); };
  answers->json_text_sink = [send](std::string value) { send(encode_json_text_answer(std::move(value))); };
  return Resolver(std::move(answers));
}

// One message of the relay: "<origin>\n<kind><JSON name>\n<payload>" as one
// string, or, for a large payload, that text with the kind in capitals and
// no payload, and the payload apart; or, for an object of one string,
// "<origin>\nS<JSON name>\n<JSON property name>" and the string apart.
struct Message {
  std::string_view origin;
  char kind = 0;  // 'j': JSON text, 'b': base64 bytes, 's': one string
  std::string name;
  std::string key;  // the one string's property name
  std::string_view payload;
};

std::optional<Message> split_message(std::string_view text, std::optional<std::string_view> apart) {
  const auto cut = text.find('\n');
  if (cut == std::string_view::npos || cut + 1 >= text.size()) return std::nullopt;
  Message message;
  message.origin = text.substr(0, cut);
  message.kind = text[cut + 1];
  const bool capital = message.kind == 'J' || message.kind == 'B' || message.kind == 'S';
  if (capital != apart.has_value()) return std::nullopt;
  if (capital) message.kind = static_cast<char>(message.kind - 'A' + 'a');
  if (message.kind != 'j' && message.kind != 'b' && message.kind != 's') return std::nullopt;
  auto name = read_json_string(text.substr(cut + 2));
  if (!name || name->second.empty() || name->second.front() != '\n') return std::nullopt;
  message.name = std::move(name->first);
  std::string_view rest = name->second.substr(1);
  if (!apart) {
    message.payload = rest;
    return message;
  }
  if (message.kind == 's') {
    auto key = read_json_string(rest);
    if (!key || !key->second.empty()) return std::nullopt;
    message.key = std::move(key->first);
  } else if (!rest.empty()) {
    return std::nullopt;
  }
  message.payload = *apart;
  return message;
}

std::expected<Payload, std::string> read_payload(const Message& message) {
  if (message.kind == 'b') {
    // Typed arrays do not survive the message as such: the relay sends them as base64.
    if (message.payload.size() / 4 * 3 > kMaxBytesPayload + 2)
      return std::unexpected(std::string(kMessageTooLarge));
    auto bytes = decode_relay_base64(message.payload);
    if (!bytes) return std::unexpected(std::string(kMalformedMessage));
    return Payload(std::move(*bytes));
  }
  if (message.kind == 's') {
    // Bounded as its JSON text would be, without the escapes it did not need.
    if (message.payload.size() + message.key.size() + std::string_view(R"({"":""})").size() >
        kMaxJsonArgumentBytes)
      return std::unexpected(json_too_large_text());
    Json object = Json::object();
    object[message.key] = std::string(message.payload);
    return Payload(std::move(object));
  }
  auto json = parse_arguments(message.payload);
  if (!json) return std::unexpected(std::move(json).error());
  return Payload(std::move(*json));
}

// The page at the view's current address, as the permission check sees it.
struct CallerPage {
  url::Url url;
  std::string origin;  // what the relay must report for a call from this page
  bool local = false;
};

// What one window's channel keeps between calls. Main thread only.
struct ChannelState {
  std::weak_ptr<WindowRecord> record;
  // The caller page of the address `uri`, parsed once per address (nothing:
  // no page there may call), and the permission verdicts for it by name.
  std::string uri;
  std::optional<CallerPage> page;
  std::unordered_map<std::string, bool> verdicts;
};

// A page may ask for any number of names; past this many the verdicts are
// forgotten and found again.
constexpr std::size_t kMaxCachedVerdicts = 256;

std::optional<CallerPage> parse_caller_page(const char* uri) {
  auto parsed = url::Url::parse(uri);
  if (!parsed) return std::nullopt;
  const bool local = parsed->scheme() == kLocalScheme && parsed->host() == "localhost";
  std::string origin = local ? std::string(kLocalOrigin) : parsed->origin();
  if (origin == "null") return std::nullopt;
  return CallerPage{std::move(*parsed), std::move(origin), local};
}

// The calling page, when the view's current address is one that may call and
// the calling document's own origin is that address's: a document that is no
// longer the view's current one (or never was) does not match it.
const CallerPage* caller_page(ChannelState& channel, WindowRecord& record, std::string_view sent_origin) {
  const char* uri = webkit_web_view_get_uri(record.view);
  if (!uri) return nullptr;
  if (channel.uri != uri) {
    channel.uri = uri;
    channel.page = parse_caller_page(uri);
    channel.verdicts.clear();
  }
  if (!channel.page || channel.page->origin != sent_origin) return nullptr;
  return &*channel.page;
}

bool allowed(ChannelState& channel, const AppState& state, const WindowRecord& record, const CallerPage& page,
             const std::string& name) {
  if (auto found = channel.verdicts.find(name); found != channel.verdicts.end()) return found->second;
  const bool verdict = state.context.permissions.allows(name, record.label, page.url, page.local);
  if (channel.verdicts.size() >= kMaxCachedVerdicts) channel.verdicts.clear();
  channel.verdicts.emplace(name, verdict);
  return verdict;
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

// The message's text, in memory of the C library, which gives a large block
// back to the system once it is freed: read as bytes, in the engine's own
// allocator, a long run of large calls kept about 16 MiB more resident. A
// message holds no NUL: the relay refuses one with a NUL inside.
GCharPtr string_text(JSCValue* value) {
  if (!value || !jsc_value_is_string(value)) return GCharPtr();
  return GCharPtr(jsc_value_to_string(value));
}

// The message as one string, or as the two strings of a large call; the
// second is empty when there is none.
struct MessageText {
  GCharPtr text;
  GCharPtr apart;
};

std::optional<MessageText> message_text(JSCValue* message) {
  if (jsc_value_is_string(message)) return MessageText{string_text(message), GCharPtr()};
  if (!jsc_value_is_array(message)) return std::nullopt;
  auto part = [message](unsigned index) {
    return GObjectRef<JSCValue>::adopt(jsc_value_object_get_property_at_index(message, index));
  };
  auto length = GObjectRef<JSCValue>::adopt(jsc_value_object_get_property(message, "length"));
  if (!length || !jsc_value_is_number(length.get()) || jsc_value_to_double(length.get()) != 2)
    return std::nullopt;
  MessageText parts{string_text(part(0).get()), string_text(part(1).get())};
  if (!parts.text || !parts.apart) return std::nullopt;
  return parts;
}

void take_call(ChannelState& channel, const std::shared_ptr<AppState>& state,
               const std::shared_ptr<WindowRecord>& record, Message& message, MessageText& text,
               Resolver resolver) {
  // The permission check comes first: a refused call costs no decoding of its payload.
  const CallerPage* page = caller_page(channel, *record, message.origin);
  if (!page || !allowed(channel, *state, *record, *page, message.name)) {
    resolver.reject("Command " + message.name + " not allowed by ACL");
    return;
  }
  auto payload = read_payload(message);
  // The payload holds all the command needs: the message's text (and with
  // it every view into it) goes before the command runs, so that a large
  // call is not held twice meanwhile.
  text = MessageText{};
  message.origin = message.payload = {};
  if (!payload) {
    resolver.reject(std::move(payload).error());
    return;
  }
  InvokeRequest request{std::move(message.name), std::move(*payload), WebviewWindow(record, record->label),
                        std::move(resolver), CallerDocument{channel.uri, record->document}};
  dispatch(state, request);
}

gboolean on_channel_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer data) {
  auto& channel = *static_cast<ChannelState*>(data);
  auto record = channel.record.lock();
  auto state = record ? record->app.lock() : nullptr;
  if (!record || !state || record->destroyed) {
    webkit_script_message_reply_return_error_message(reply, "window not found");
    return TRUE;
  }
  auto text = message_text(value);
  std::optional<Message> message;
  if (text && text->text) {
    std::optional<std::string_view> apart;
    if (text->apart) apart = std::string_view(text->apart.get());
    message = split_message(std::string_view(text->text.get()), apart);
  }
  if (!message) {
    webkit_script_message_reply_return_error_message(reply, std::string(kMalformedMessage).c_str());
    return TRUE;
  }
  Resolver resolver = make_resolver(state, reply, value);
  try {
    take_call(channel, state, record, *message, *text, resolver);
  } catch (const std::exception& error) {
    resolver.reject(error.what());
  } catch (...) {
    resolver.reject("internal error");
  }
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  if (auto record = static_cast<std::weak_ptr<WindowRecord>*>(data)->lock()) {
    // A new document: earlier listeners belonged to the old one.
    ++record->document;
    record->page_listening.clear();
  }
}

void delete_weak_record(gpointer data, GClosure*) {
  delete static_cast<std::weak_ptr<WindowRecord>*>(data);
}

void delete_channel_state(gpointer data, GClosure*) {
  delete static_cast<ChannelState*>(data);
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
  auto* channel = new ChannelState{};
  channel->record = record;
  g_signal_connect_data(record->content, signal.c_str(), G_CALLBACK(on_channel_message), channel,
                        delete_channel_state, GConnectFlags{});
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
