// Resources: a page closes what it holds.
#include "core_args.hpp"
#include "core_set.hpp"
#include "resource_table.hpp"

namespace tavro::webview::core {

namespace {

void close(InvokeRequest& request, AppHandle&) {
  auto id = id_arg(request);
  if (!id) return request.resolver.reject("invalid resource id");
  // Ids are looked up under the calling web view only, so another view's id, or one closed before,
  // is rejected as not found rather than quietly accepted.
  if (!resource_table().close(request.webview, *id)) return request.resolver.reject("resource not found");
  request.resolver.resolve(nullptr);
}

}  // namespace

void add_resource_commands(CoreTable& table) {
  table.emplace("core.resources.close", close);
}

}  // namespace tavro::webview::core
