// The credential store over the Secret Service (libsecret). One item per
// credential, found by the attributes "service" and "account"; its secret is
// the record text.
#include <libsecret/secret.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "tavro/handle.hpp"
#include "tavro/shared_signin/credential_store.hpp"
#include "tavro/shared_signin/text.hpp"

namespace tavro::shared_signin {
namespace {

constexpr const char* kSchemaName = "io.tavro.desktop.signin.SharedRecord";
constexpr const char* kItemLabel = "Tavro desktop shared sign-in";

// Items are written under our own schema name; they are looked up and cleared
// by the two attributes alone, so an item another program wrote with the same
// attributes under its own schema is the same credential.
constexpr SecretSchema schema_with(SecretSchemaFlags flags) {
  return {kSchemaName,
          flags,
          {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
           {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
           {nullptr, {}}},
          0,
          nullptr,
          nullptr,
          nullptr,
          nullptr,
          nullptr,
          nullptr,
          nullptr};
}

const SecretSchema store_schema = schema_with(SECRET_SCHEMA_NONE);
const SecretSchema match_schema = schema_with(SECRET_SCHEMA_DONT_MATCH_NAME);

using SecretValuePtr = UniquePtr<secret_value_unref, SecretValue*>;

void free_object_list(GList* list) {
  g_list_free_full(list, g_object_unref);
}
using ObjectListPtr = UniquePtr<free_object_list>;

// A GCancellable that cancels itself when `timeout` passes, so that a frozen
// or prompting provider cannot hold a call.
class CallDeadline {
 public:
  explicit CallDeadline(std::chrono::milliseconds timeout)
      : m_cancellable(GObjectRef<GCancellable>::adopt(g_cancellable_new())), m_watch([this, timeout] {
          std::unique_lock lock(m_mutex);
          if (!m_done.wait_for(lock, timeout, [this] { return m_finished; })) {
            g_cancellable_cancel(m_cancellable.get());
          }
        }) {}
  ~CallDeadline() {
    {
      std::lock_guard lock(m_mutex);
      m_finished = true;
    }
    m_done.notify_all();
    m_watch.join();
  }
  CallDeadline(const CallDeadline&) = delete;
  CallDeadline& operator=(const CallDeadline&) = delete;

  GCancellable* get() const { return m_cancellable.get(); }
  bool expired() const { return g_cancellable_is_cancelled(m_cancellable.get()); }

 private:
  GObjectRef<GCancellable> m_cancellable;
  std::mutex m_mutex;
  std::condition_variable m_done;
  bool m_finished = false;
  std::thread m_watch;
};

std::string failure_text(const CallDeadline& deadline, const GErrorPtr& error, const char* what) {
  if (deadline.expired()) return std::string("credential store timed out while ") + what;
  std::string text = std::string("credential store failed while ") + what;
  if (error) text += std::string(": ") + error.get()->message;
  return text;
}

class SecretServiceStore : public CredentialStore {
 public:
  explicit SecretServiceStore(std::chrono::milliseconds call_timeout) : m_timeout(call_timeout) {}

  std::expected<std::optional<std::string>, std::string> read(const CredentialId& id) override {
    GErrorPtr error;
    SecretValuePtr value;
    {
      CallDeadline deadline(m_timeout);
      value.reset(secret_password_lookup_binary_sync(&match_schema, deadline.get(), error.out(), "service",
                                                     id.service.c_str(), "account", id.account.c_str(),
                                                     nullptr));
      if (error || (!value && deadline.expired()))
        return std::unexpected(failure_text(deadline, error, "reading"));
    }
    if (!value) {
      // A locked collection hides its items from a lookup without an error:
      // tell that apart from a missing credential.
      auto present = find_any(id);
      if (!present) return std::unexpected(present.error());
      if (*present) return std::unexpected(std::string("credential store is locked"));
      return std::optional<std::string>();
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    std::string text(bytes ? bytes : "", bytes ? length : 0);
    if (!is_valid_utf8(text)) return std::unexpected(std::string("stored secret is not UTF-8 text"));
    return std::optional<std::string>(std::move(text));
  }

  std::expected<void, std::string> write(const CredentialId& id, std::string_view secret) override {
    if (auto fits = check_secret_size(secret); !fits) return fits;
    SecretValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    {
      GErrorPtr error;
      CallDeadline deadline(m_timeout);
      // Creates the item or replaces ours whole; the service applies it at once or not at all.
      const gboolean stored = secret_password_store_binary_sync(
          &store_schema, SECRET_COLLECTION_DEFAULT, kItemLabel, value.get(), deadline.get(), error.out(),
          "service", id.service.c_str(), "account", id.account.c_str(), nullptr);
      if (!stored || error) return std::unexpected(failure_text(deadline, error, "writing"));
    }
    remove_foreign_items(id);
    return {};
  }

  std::expected<void, std::string> remove(const CredentialId& id) override {
    {
      GErrorPtr error;
      CallDeadline deadline(m_timeout);
      secret_password_clear_sync(&match_schema, deadline.get(), error.out(), "service", id.service.c_str(),
                                 "account", id.account.c_str(), nullptr);
      if (error || deadline.expired()) return std::unexpected(failure_text(deadline, error, "deleting"));
    }
    // A clear reports nothing removed both when nothing was there and when
    // the collection is locked; only an empty search means it is gone.
    auto present = find_any(id);
    if (!present) return std::unexpected(present.error());
    if (*present) return std::unexpected(std::string("credential store is locked"));
    return {};
  }

 private:
  ObjectListPtr search_all(const CredentialId& id, std::string& failure) const {
    GErrorPtr error;
    CallDeadline deadline(m_timeout);
    ObjectListPtr items(secret_password_search_sync(&match_schema, SECRET_SEARCH_ALL, deadline.get(),
                                                    error.out(), "service", id.service.c_str(), "account",
                                                    id.account.c_str(), nullptr));
    if (error || deadline.expired()) failure = failure_text(deadline, error, "searching");
    return items;
  }

  // Whether any item with the credential's attributes exists, locked ones included.
  std::expected<bool, std::string> find_any(const CredentialId& id) const {
    std::string failure;
    ObjectListPtr items = search_all(id, failure);
    if (!failure.empty()) return std::unexpected(failure);
    return items.get() != nullptr;
  }

  // After a write only our item may remain: another program's item with the
  // same attributes would shadow or outlive it. Best effort.
  void remove_foreign_items(const CredentialId& id) const {
    std::string failure;
    ObjectListPtr items = search_all(id, failure);
    for (GList* node = items.get(); node; node = node->next) {
      if (!SECRET_IS_ITEM(node->data)) continue;
      auto* item = SECRET_ITEM(node->data);
      GHashTable* attributes = secret_item_get_attributes(item);
      const auto* name = static_cast<const char*>(g_hash_table_lookup(attributes, "xdg:schema"));
      const bool ours = name && std::string_view(name) == kSchemaName;
      g_hash_table_unref(attributes);
      if (ours) continue;
      GErrorPtr error;
      CallDeadline deadline(m_timeout);
      secret_item_delete_sync(item, deadline.get(), error.out());
    }
  }

  std::chrono::milliseconds m_timeout;
};

}  // namespace

std::unique_ptr<CredentialStore> secret_service_store(std::chrono::milliseconds call_timeout) {
  return std::make_unique<SecretServiceStore>(call_timeout);
}

}  // namespace tavro::shared_signin
