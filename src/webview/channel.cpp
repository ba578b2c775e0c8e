// The native end of the command channel: one script-message handler with
// reply per web view, in the isolated channel world of its top frame, and the
// scheme by which that world's relay sends a large payload ahead of its call.
#include <jsc/jsc.h>
#include <sys/random.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <tavro/webview/core_commands.hpp>
#include <unordered_map>
#include <utility>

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
    // With the loop gone the process is ending: leaving the reply unreleased
    // is safer than releasing a WebKit object off the main thread.
    if (auto q = queue.lock()) q->push(release);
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
// back from the back/forward cache, and to no other. Every answer goes as the
// reply's message text, which the relay reads off the rejection: a value of
// the engine's would have to be made in the script context WebKit makes for
// each message, and a context kept past its message, to answer in later,
// now and then crashed the process (a value made in it, or one of WebKit's
// released after it had gone).
void deliver(PendingReply& pending, const std::string& text) {
  if (pending.answered) return;
  pending.answered = true;
  webkit_script_message_reply_return_error_message(pending.reply, text.c_str());
}

Resolver make_resolver(const std::shared_ptr<AppState>& state, WebKitScriptMessageReply* reply) {
  auto pending = std::make_shared<PendingReply>();
  pending->reply = webkit_script_message_reply_ref(reply);
  pending->queue = state->queue;
  std::weak_ptr<MainQueue> queue = state->queue;
  auto send = [pending, queue](std::string text) {
    if (on_main_thread()) {
      deliver(*pending, text);
    } else if (auto q = queue.lock()) {
      q->push([pending, text = std::move(text)] { deliver(*pending, text); });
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
  char kind = 0;  // 'j': JSON text, 'b': base64 bytes (or bytes as they are, sent ahead), 's': one string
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

// An object of one string, bounded as its JSON text would be, without the
// escapes it did not need.
std::expected<Payload, std::string> one_string_payload(const std::string& key, std::string value) {
  if (value.size() + key.size() + std::string_view(R"({"":""})").size() > kMaxJsonArgumentBytes)
    return std::unexpected(json_too_large_text());
  Json object = Json::object();
  object[key] = std::move(value);
  return Payload(std::move(object));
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
  if (message.kind == 's') return one_string_payload(message.key, std::string(message.payload));
  auto json = parse_arguments(message.payload);
  if (!json) return std::unexpected(std::move(json).error());
  return Payload(std::move(*json));
}

// A payload sent ahead, taken as it is where it can be: bytes without
// base64, one string moved into its object (`body` is then left empty).
std::expected<Payload, std::string> ahead_payload(const Message& message, std::string& body) {
  if (message.kind == 'b') return Payload(std::vector<std::uint8_t>(body.begin(), body.end()));
  if (message.kind != 's') return read_payload(message);
  return one_string_payload(message.key, std::move(body));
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

// The message as one string, or as the two strings of a large call (the
// second is empty when there is none), or as its head and the name of the
// payload sent ahead, which is then taken from the window.
struct MessageText {
  GCharPtr text;
  GCharPtr apart;
  bool names_ahead = false;
  std::optional<WindowRecord::Upload> ahead;
};

// `ahead` stays empty when the payload named is not the window's: gone with
// a new document, or never there.
std::optional<MessageText> message_text(JSCValue* message, WindowRecord& record) {
  if (jsc_value_is_string(message)) return MessageText{string_text(message), GCharPtr(), false, std::nullopt};
  if (!jsc_value_is_array(message)) return std::nullopt;
  auto part = [message](unsigned index) {
    return GObjectRef<JSCValue>::adopt(jsc_value_object_get_property_at_index(message, index));
  };
  auto length = GObjectRef<JSCValue>::adopt(jsc_value_object_get_property(message, "length"));
  const double parts_count =
      length && jsc_value_is_number(length.get()) ? jsc_value_to_double(length.get()) : 0;
  if (parts_count != 2 && parts_count != 3) return std::nullopt;
  MessageText parts{string_text(part(0).get()), string_text(part(1).get()), parts_count == 3, std::nullopt};
  if (!parts.text || !parts.apart) return std::nullopt;
  if (parts_count == 3) {
    if (record.upload && record.upload->id == parts.apart.get())
      parts.ahead = std::exchange(record.upload, {});
    parts.apart = GCharPtr();
  }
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
  auto payload = text.ahead ? ahead_payload(message, text.ahead->body) : read_payload(message);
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
  auto text = message_text(value, *record);
  if (text && text->names_ahead && !text->ahead) {
    // Named a payload sent ahead that is not here: the relay sends the call again with it.
    webkit_script_message_reply_return_error_message(reply, "2");
    return TRUE;
  }
  std::optional<Message> message;
  if (text && text->text) {
    std::optional<std::string_view> apart;
    if (text->apart) apart = std::string_view(text->apart.get());
    if (text->ahead) apart = std::string_view(text->ahead->body);
    message = split_message(std::string_view(text->text.get()), apart);
  }
  if (!message) {
    webkit_script_message_reply_return_error_message(reply, std::string(kMalformedMessage).c_str());
    return TRUE;
  }
  Resolver resolver = make_resolver(state, reply);
  try {
    take_call(channel, state, record, *message, *text, resolver);
  } catch (const std::exception& error) {
    resolver.reject(error.what());
  } catch (...) {
    resolver.reject("internal error");
  }
  return TRUE;
}

// The body of an upload, up to the largest payload a call may carry;
// nothing when there is more. The body is in memory: it is read at once, in
// one piece where its stream tells its size.
std::optional<std::string> request_body(WebKitURISchemeRequest* request) {
  std::string body;
  auto stream = GObjectRef<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
  if (!stream) return body;
  constexpr std::size_t kMost = std::max(kMaxBytesPayload, kMaxJsonArgumentBytes);
  std::size_t piece = std::size_t{1} << 20;
  if (G_IS_SEEKABLE(stream.get()) && g_seekable_can_seek(G_SEEKABLE(stream.get()))) {
    auto* seekable = G_SEEKABLE(stream.get());
    const goffset start = g_seekable_tell(seekable);
    if (g_seekable_seek(seekable, 0, G_SEEK_END, nullptr, nullptr)) {
      const goffset size = g_seekable_tell(seekable) - start;
      if (size < 0 || static_cast<std::uint64_t>(size) > kMost) return std::nullopt;
      if (!g_seekable_seek(seekable, start, G_SEEK_SET, nullptr, nullptr)) return std::nullopt;
      piece = static_cast<std::size_t>(size) + 1;  // the one byte more finds the end
    }
  }
  for (;;) {
    const std::size_t had = body.size();
    if (had > kMost) return std::nullopt;
    body.resize(had + piece);
    gsize got = 0;
    const bool read = g_input_stream_read_all(stream.get(), body.data() + had, piece, &got, nullptr, nullptr);
    body.resize(had + got);
    if (!read) return std::nullopt;
    if (got < piece) break;
  }
  if (body.size() > kMost) return std::nullopt;
  return body;
}

// The payload's name from "<upload address>?<name>", when the address is
// the window's; the secret is compared in time that does not depend on where
// it differs. A name is what the relay makes: hex digits and dashes.
std::optional<std::string> upload_name(const WindowRecord& record, std::string_view uri) {
  const std::string_view address = record.upload_address;
  if (address.empty() || uri.size() <= address.size() + 1 || uri[address.size()] != '?') return std::nullopt;
  unsigned char differ = 0;
  for (std::size_t i = 0; i < address.size(); ++i) differ |= static_cast<unsigned char>(uri[i] ^ address[i]);
  const std::string_view name = uri.substr(address.size() + 1);
  const bool well_made = name.size() <= 64 && std::ranges::all_of(name, [](char c) {
                           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-';
                         });
  if (differ != 0 || !well_made) return std::nullopt;
  return std::string(name);
}

std::shared_ptr<WindowRecord> record_of_view(AppState& state, WebKitWebView* view) {
  std::lock_guard guard(state.windows_lock);
  for (const auto& [label, record] : state.windows)
    if (record->view == view && !record->destroyed) return record;
  return nullptr;
}

void refuse_upload(WebKitURISchemeRequest* request) {
  GErrorPtr error(
      g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "not an upload of this window"));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

void answer_upload_kept(WebKitURISchemeRequest* request) {
  static constexpr char kKept[] = "ok";
  auto stream = GObjectRef<GInputStream>::adopt(g_memory_input_stream_new_from_data(kKept, 2, nullptr));
  auto response = GObjectRef<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), 2));
  webkit_uri_scheme_response_set_content_type(response.get(), "text/plain");
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  // The relay's load comes from the page's origin; only the relay knows the address.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// A payload sent ahead of its call by a window's relay: kept in the window,
// in place of any earlier one, until the call takes it. Only from that
// window's own view, to its own address.
void on_upload(WebKitURISchemeRequest* request, gpointer data) {
  auto state = static_cast<std::weak_ptr<AppState>*>(data)->lock();
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  auto record = state && view ? record_of_view(*state, view) : nullptr;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  auto name = record ? upload_name(*record, webkit_uri_scheme_request_get_uri(request)) : std::nullopt;
  if (!name || !method || std::string_view(method) != "POST") return refuse_upload(request);
  record->upload.reset();
  auto body = request_body(request);
  // Too large: the call goes with its message and is refused there with the usual text.
  if (!body) return refuse_upload(request);
  record->upload = WindowRecord::Upload{std::move(*name), std::move(*body)};
  answer_upload_kept(request);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  if (auto record = static_cast<std::weak_ptr<WindowRecord>*>(data)->lock()) {
    // A new document: earlier listeners and a payload sent ahead belonged to the old one.
    ++record->document;
    record->page_listening.clear();
    record->upload.reset();
  }
}

void delete_weak_record(gpointer data, GClosure*) {
  delete static_cast<std::weak_ptr<WindowRecord>*>(data);
}

void delete_channel_state(gpointer data, GClosure*) {
  delete static_cast<ChannelState*>(data);
}

// 128 random bits as hex; nothing when the system gives none.
std::optional<std::string> random_secret() {
  std::uint8_t bits[16];
  if (::getrandom(bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits)) return std::nullopt;
  std::string hex;
  for (auto b : bits) {
    hex += "0123456789abcdef"[b >> 4];
    hex += "0123456789abcdef"[b & 15];
  }
  return hex;
}

}  // namespace

void register_channel_scheme(const std::shared_ptr<AppState>& state) {
  webkit_web_context_register_uri_scheme(state->web_context.get(), kChannelScheme, on_upload,
                                         new std::weak_ptr<AppState>(state),
                                         [](gpointer p) { delete static_cast<std::weak_ptr<AppState>*>(p); });
  // Secure, so that a page served over https may load it; CORS-enabled, so
  // that the relay may read the answer.
  auto* security = webkit_web_context_get_security_manager(state->web_context.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, kChannelScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kChannelScheme);
}

void attach_channel(const std::shared_ptr<AppState>&, const std::shared_ptr<WindowRecord>& record) {
  // Without a secret the window has no upload address and every payload goes with its message.
  if (auto secret = random_secret())
    record->upload_address = std::string(kChannelScheme) + "://upload/" + *secret;
  auto* relay = webkit_user_script_new_for_world(
      channel_relay_script(record->upload_address).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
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
}

void deliver_page_event(WindowRecord& record, const std::string& text) {
  const std::string literal = Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
  const std::string code = "window.__tavroDeliverEvent && window.__tavroDeliverEvent(" + literal + ");";
  webkit_web_view_evaluate_javascript(record.view, code.c_str(), static_cast<gssize>(code.size()),
                                      kChannelWorld, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace tavro::webview
