// Application events: to the listeners of every page and to in-process listeners.
#include <tavro/webview/invoke.hpp>

#include "app_state.hpp"
#include "core_groups.hpp"

namespace tavro::webview {

namespace {

// Names pages and the application use, such as "tavro://update-progress".
bool valid_event_name(const std::string& name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (!(std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_' || c == '.')) return false;
  return true;
}

std::string event_text(const std::string& event, const Json& payload) {
  return Json{{"event", event}, {"payload", payload}}.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Main thread: to the page of `record` when its document listens.
void deliver_if_listening(WindowRecord& record, const std::string& event, const std::string& text) {
  if (record.destroyed || !record.view) return;
  auto found = record.page_listening.find(event);
  if (found == record.page_listening.end() || found->second.empty()) return;
  deliver_page_event(record, text);
}

void call_in_process(AppState& state, const std::string& event, const Json& payload) {
  std::vector<std::function<void(const Json&)>> listeners;
  {
    std::lock_guard guard(state.listeners_lock);
    auto [begin, end] = state.event_listeners.equal_range(event);
    for (auto it = begin; it != end; ++it) listeners.push_back(it->second);
  }
  for (auto& listener : listeners) {
    try {
      listener(payload);
    } catch (...) {
      // A listener's failure stays its own.
    }
  }
}

std::optional<std::string> string_arg(const Payload& payload, const char* key) {
  const Json* json = std::get_if<Json>(&payload);
  if (!json || !json->is_object()) return std::nullopt;
  auto found = json->find(key);
  if (found == json->end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

Json payload_arg(const Payload& payload) {
  const Json* json = std::get_if<Json>(&payload);
  if (!json || !json->is_object()) return nullptr;
  auto found = json->find("payload");
  return found == json->end() ? Json(nullptr) : *found;
}

std::shared_ptr<WindowRecord> caller_record(const InvokeRequest& request, AppHandle& app) {
  auto state = app.state_root();
  std::lock_guard guard(state->windows_lock);
  auto found = state->windows.find(request.webview.label());
  return found == state->windows.end() ? nullptr : found->second;
}

// "core.event.listen" {event}: the calling document listens; answers the listener id.
void listen_command(InvokeRequest& request, AppHandle& app) {
  auto event = string_arg(request.payload, "event");
  if (!event || !valid_event_name(*event)) return request.resolver.reject("invalid event name");
  auto record = caller_record(request, app);
  if (!record) return request.resolver.reject("window not found");
  const std::uint64_t id = record->next_page_listener++;
  record->page_listening[*event].insert(id);
  request.resolver.resolve(id);
}

// "core.event.unlisten" {event, id}
void unlisten_command(InvokeRequest& request, AppHandle& app) {
  auto event = string_arg(request.payload, "event");
  const Json* json = std::get_if<Json>(&request.payload);
  if (!event || !json || !json->contains("id") || !(*json)["id"].is_number_unsigned())
    return request.resolver.reject("invalid listener");
  if (auto record = caller_record(request, app)) {
    auto found = record->page_listening.find(*event);
    if (found != record->page_listening.end()) {
      found->second.erase((*json)["id"].get<std::uint64_t>());
      if (found->second.empty()) record->page_listening.erase(found);
    }
  }
  request.resolver.resolve(nullptr);
}

// "core.event.emit" {event, payload}: to every page and in-process listener.
void emit_command(InvokeRequest& request, AppHandle& app) {
  auto event = string_arg(request.payload, "event");
  if (!event || !valid_event_name(*event)) return request.resolver.reject("invalid event name");
  settle(request.resolver, app.emit(*event, payload_arg(request.payload)));
}

// "core.event.emit_to" {target, event, payload}: to the page of the window
// labelled `target` (none: nobody hears it).
void emit_to_command(InvokeRequest& request, AppHandle& app) {
  auto target = string_arg(request.payload, "target");
  auto event = string_arg(request.payload, "event");
  if (!target) return request.resolver.reject("invalid target");
  if (!event || !valid_event_name(*event)) return request.resolver.reject("invalid event name");
  auto state = app.state_root();
  std::shared_ptr<WindowRecord> record;
  {
    std::lock_guard guard(state->windows_lock);
    if (auto found = state->windows.find(*target); found != state->windows.end()) record = found->second;
  }
  if (record) deliver_if_listening(*record, *event, event_text(*event, payload_arg(request.payload)));
  request.resolver.resolve(nullptr);
}

}  // namespace

std::expected<void, std::string> AppHandle::emit(const std::string& event, const Json& payload) const {
  if (!valid_event_name(event)) return std::unexpected(std::string("invalid event name"));
  return emit_text(event, event_text(event, payload), payload);
}

std::expected<void, std::string> AppHandle::emit_json_text(const std::string& event,
                                                           const std::string& payload_json) const {
  if (!valid_event_name(event)) return std::unexpected(std::string("invalid event name"));
  Json payload = Json::parse(payload_json, nullptr, false);
  if (payload.is_discarded()) return std::unexpected(std::string("invalid event payload"));
  // The payload text goes in as it stands; only the event name is written here.
  std::string text = "{\"event\":" + Json(event).dump() + ",\"payload\":" + payload_json + "}";
  return emit_text(event, std::move(text), payload);
}

std::expected<void, std::string> AppHandle::emit_text(const std::string& event, std::string event_json,
                                                      const Json& payload) const {
  auto state = m_state;
  auto text = std::make_shared<const std::string>(std::move(event_json));
  auto to_pages = [state, event, text] {
    std::vector<std::shared_ptr<WindowRecord>> records;
    {
      std::lock_guard guard(state->windows_lock);
      for (auto& [label, record] : state->windows) records.push_back(record);
    }
    for (auto& record : records) deliver_if_listening(*record, event, *text);
  };
  if (on_main_thread())
    to_pages();
  else if (!state->queue->push(std::move(to_pages)))
    return std::unexpected(std::string("event loop is gone"));
  call_in_process(*state, event, payload);
  return {};
}

void AppHandle::listen(const std::string& event, std::function<void(const Json&)> listener) const {
  std::lock_guard guard(m_state->listeners_lock);
  m_state->event_listeners.emplace(event, std::move(listener));
}

void add_event_commands(CoreTable& table) {
  table.emplace("core.event.listen", listen_command);
  table.emplace("core.event.unlisten", unlisten_command);
  table.emplace("core.event.emit", emit_command);
  table.emplace("core.event.emit_to", emit_to_command);
}

}  // namespace tavro::webview
