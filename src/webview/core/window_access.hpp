// The layer's records of the windows that core commands read.
//
// Threads: main thread only.
#pragma once

#include "../app_state.hpp"
#include "core_args.hpp"

namespace tavro::webview::core {

inline std::shared_ptr<WindowRecord> record_of(AppHandle& app, const std::string& label) {
  auto state = app.state_root();
  std::lock_guard guard(state->windows_lock);
  auto found = state->windows.find(label);
  if (found == state->windows.end() || found->second->destroyed || !found->second->window) return nullptr;
  return found->second;
}

// The window named by the optional "label" member, else the caller's own.
inline std::shared_ptr<WindowRecord> target_record(const InvokeRequest& request, AppHandle& app) {
  return record_of(app, string_arg(request, "label").value_or(request.webview.label()));
}

inline std::vector<std::shared_ptr<WindowRecord>> all_records(AppHandle& app) {
  auto state = app.state_root();
  std::lock_guard guard(state->windows_lock);
  std::vector<std::shared_ptr<WindowRecord>> records;
  for (auto& [label, record] : state->windows)
    if (!record->destroyed && record->window) records.push_back(record);
  return records;
}

}  // namespace tavro::webview::core
