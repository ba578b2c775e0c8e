// The Secret Service store against the real gnome-keyring that with-keyring.sh
// starts for this process alone.
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <signal.h>

#include <cstdlib>
#include <tavro/shared_signin/credential_store.hpp>
#include <tavro/shared_signin/record.hpp>
#include <tavro/shared_signin/vault.hpp>

namespace tavro::shared_signin {
namespace {

using namespace std::chrono_literals;

const CredentialId shared_id{"io.tavro.desktop.signin", "shared"};
const std::string good_token = "refresh-0123456789abcdef";

// Another program's item with the same two attributes under its own schema.
const SecretSchema foreign_schema = {
    "org.example.OtherShell",
    SECRET_SCHEMA_NONE,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr};

void store_foreign(const std::string& secret) {
  GError* error = nullptr;
  SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  ASSERT_TRUE(secret_password_store_binary_sync(&foreign_schema, SECRET_COLLECTION_DEFAULT, "other", value,
                                                nullptr, &error, "service", shared_id.service.c_str(),
                                                "account", shared_id.account.c_str(), nullptr));
  secret_value_unref(value);
  ASSERT_EQ(error, nullptr);
}

// Items carrying the credential's attributes, whatever their schema, locked ones included.
int item_count() {
  SecretSchema any = foreign_schema;
  any.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
  GError* error = nullptr;
  GList* items =
      secret_password_search_sync(&any, SECRET_SEARCH_ALL, nullptr, &error, "service",
                                  shared_id.service.c_str(), "account", shared_id.account.c_str(), nullptr);
  if (error) g_error_free(error);
  const int count = static_cast<int>(g_list_length(items));
  g_list_free_full(items, g_object_unref);
  return count;
}

class KeyringStore : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("TAVRO_TEST_KEYRING_PID"), nullptr) << "run through with-keyring.sh";
    ASSERT_TRUE(store->remove(shared_id));
  }
  std::unique_ptr<CredentialStore> store = secret_service_store(3s);
};

TEST_F(KeyringStore, WriteReadReplaceDelete) {
  EXPECT_EQ(store->read(shared_id).value(), std::nullopt);
  ASSERT_TRUE(store->write(shared_id, "first text"));
  EXPECT_EQ(store->read(shared_id).value(), "first text");
  ASSERT_TRUE(store->write(shared_id, "second \xC3\xA9 text"));
  EXPECT_EQ(store->read(shared_id).value(), "second \xC3\xA9 text");
  EXPECT_EQ(item_count(), 1);
  ASSERT_TRUE(store->remove(shared_id));
  EXPECT_EQ(store->read(shared_id).value(), std::nullopt);
  EXPECT_EQ(item_count(), 0);
  EXPECT_TRUE(store->remove(shared_id));  // missing is success
}

TEST_F(KeyringStore, OtherCredentialsAreSeparate) {
  const CredentialId other{"io.tavro.desktop.signin", "someone-else"};
  ASSERT_TRUE(store->write(other, "theirs"));
  ASSERT_TRUE(store->write(shared_id, "ours"));
  ASSERT_TRUE(store->remove(shared_id));
  EXPECT_EQ(store->read(other).value(), "theirs");
  ASSERT_TRUE(store->remove(other));
}

TEST_F(KeyringStore, OverLongSecretFailsAndKeepsTheOld) {
  ASSERT_TRUE(store->write(shared_id, "old"));
  EXPECT_FALSE(store->write(shared_id, std::string(1281, 'x')));
  EXPECT_FALSE(store->write(shared_id, std::string(641, '\xF0') /* not text at all */));
  // 1280 UTF-16 units: 640 characters above U+FFFF fit, 641 do not.
  std::string astral;
  for (int i = 0; i < 641; ++i) astral += "\xF0\x9F\x98\x80";
  EXPECT_FALSE(store->write(shared_id, astral));
  EXPECT_EQ(store->read(shared_id).value(), "old");
  EXPECT_TRUE(store->write(shared_id, astral.substr(4)));
  EXPECT_TRUE(store->write(shared_id, std::string(1280, 'x')));
}

TEST_F(KeyringStore, ItemOfAnotherProgramIsTheSameCredential) {
  store_foreign("written elsewhere");
  EXPECT_EQ(store->read(shared_id).value(), "written elsewhere");
  ASSERT_TRUE(store->write(shared_id, "ours now"));
  EXPECT_EQ(item_count(), 1);
  EXPECT_EQ(store->read(shared_id).value(), "ours now");
  store_foreign("again elsewhere");
  ASSERT_TRUE(store->remove(shared_id));
  EXPECT_EQ(item_count(), 0);
}

TEST_F(KeyringStore, SecretThatIsNotTextIsAStoreError) {
  store_foreign("\xff\xfe not utf-8");
  auto read = store->read(shared_id);
  EXPECT_FALSE(read);
}

TEST_F(KeyringStore, VaultRecordOperations) {
  SigninConfig config{"https://127.0.0.1:9", "", *store};
  SharedVault vault = make_shared_vault(config, "/nonexistent-unused");
  EXPECT_EQ(read_shared_record(vault).value(), std::nullopt);
  const auto record = SharedRecord::new_("user_7", good_token);
  ASSERT_TRUE(record);
  ASSERT_TRUE(write_shared_record(vault, record->to_json()));
  EXPECT_EQ(read_shared_record(vault).value(), record);

  // An invalid stored record is no record, and stays where it is.
  ASSERT_TRUE(write_shared_record(
      vault, R"({"v":1,"user_id":"has space","refresh_token":"refresh-0123456789abcdef"})"));
  EXPECT_EQ(read_shared_record(vault).value(), std::nullopt);
  EXPECT_EQ(item_count(), 1);

  // A record that passes the rules but is too long for the store: error, old kept.
  ASSERT_TRUE(write_shared_record(vault, record->to_json()));
  const auto long_record = SharedRecord::new_(std::string(64, 'u'), std::string(1200, 't'));
  ASSERT_TRUE(long_record);
  EXPECT_FALSE(write_shared_record(vault, long_record->to_json()));
  EXPECT_EQ(read_shared_record(vault).value(), record);
  ASSERT_TRUE(delete_shared_record(vault));
  EXPECT_TRUE(delete_shared_record(vault));
}

// A locked collection hides its items from a lookup and makes a clear remove
// nothing: neither may pass for "no record" or a done delete.
TEST_F(KeyringStore, LockedCollectionIsAStoreFailure) {
  ASSERT_TRUE(store->write(shared_id, "kept"));
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  ASSERT_NE(service, nullptr);
  SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                  SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_NE(collection, nullptr);
  GList* objects = g_list_append(nullptr, collection);
  secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
  g_list_free(objects);
  g_object_unref(collection);
  g_object_unref(service);
  ASSERT_EQ(error, nullptr);

  auto read = store->read(shared_id);
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().find("locked"), std::string::npos) << read.error();
  auto removed = store->remove(shared_id);
  EXPECT_FALSE(removed);
  EXPECT_EQ(item_count(), 1);
  // Writing would need an unlock prompt, which nobody can answer: a bounded failure.
  auto quick = secret_service_store(2s);
  EXPECT_FALSE(quick->write(shared_id, "replacement"));
  EXPECT_EQ(item_count(), 1);

  SigninConfig config{"https://127.0.0.1:9", "", *store};
  SharedVault vault = make_shared_vault(config, "/nonexistent-unused");
  EXPECT_FALSE(read_shared_record(vault));
}

// A provider that stops answering holds every call until its time-out, then fails.
TEST_F(KeyringStore, FrozenProviderTimesOut) {
  ASSERT_TRUE(store->write(shared_id, "before"));
  const pid_t keyring = static_cast<pid_t>(std::atol(std::getenv("TAVRO_TEST_KEYRING_PID")));
  ASSERT_EQ(::kill(keyring, SIGSTOP), 0);
  auto quick = secret_service_store(500ms);
  const auto started = std::chrono::steady_clock::now();
  auto read = quick->read(shared_id);
  auto wrote = quick->write(shared_id, "after");
  auto removed = quick->remove(shared_id);
  const auto took = std::chrono::steady_clock::now() - started;
  ::kill(keyring, SIGCONT);
  EXPECT_FALSE(read);
  EXPECT_FALSE(wrote);
  EXPECT_FALSE(removed);
  EXPECT_LT(took, 20s);  // hang guard: far below the provider's own 25 s and more
  if (!read) {
    EXPECT_NE(read.error().find("timed out"), std::string::npos) << read.error();
  }
}

}  // namespace
}  // namespace tavro::shared_signin
