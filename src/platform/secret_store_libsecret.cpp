#include "platform/secret_store_libsecret.hpp"

#include <fmt/format.h>
#include <libsecret/secret.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace murlowen::platform {
namespace {

SecretSchema make_schema() {
  SecretSchema schema{};
  // Items are found by their attributes alone, whatever schema name another tool gave them.
  schema.name = "app.murlowen.desktop.Secret";
  schema.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
  schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
  schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
  schema.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
  return schema;
}

// A cancellable that is cancelled when the time-out passes before the guard is destroyed.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds timeout) : cancellable_(g_cancellable_new()) {
    timer_ = std::thread([this, timeout] {
      std::unique_lock lock(mutex_);
      if (!done_cv_.wait_for(lock, timeout, [this] { return done_; })) {
        expired_ = true;
        g_cancellable_cancel(cancellable_);
      }
    });
  }
  ~Deadline() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_all();
    timer_.join();
    g_object_unref(cancellable_);
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  GCancellable* get() const { return cancellable_; }
  bool expired() {
    std::lock_guard lock(mutex_);
    return expired_;
  }

 private:
  GCancellable* cancellable_;
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  bool expired_ = false;
  std::thread timer_;
};

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};

// The failure's description for the log chain; never holds a secret.
util::Error describe(GError* error, Deadline& deadline, std::chrono::milliseconds timeout) {
  std::unique_ptr<GError, ErrorFree> owned(error);
  if (deadline.expired()) {
    return util::Error(fmt::format("Secret Service did not answer within {} ms (keyring locked?)",
                                   timeout.count()));
  }
  if (owned == nullptr) return util::Error("Secret Service call failed");
  return util::Error(fmt::format("Secret Service: {}", owned->message));
}

}  // namespace

LibsecretStore::LibsecretStore(std::string service, std::chrono::milliseconds timeout)
    : service_(std::move(service)), timeout_(timeout) {}

util::Result<std::optional<std::string>> LibsecretStore::lookup(std::string_view account) {
  const SecretSchema schema = make_schema();
  const std::string name(account);
  Deadline deadline(timeout_);
  GError* error = nullptr;
  std::unique_ptr<SecretValue, ValueUnref> value(
      secret_password_lookup_binary_sync(&schema, deadline.get(), &error, "service",
                                         service_.c_str(), "account", name.c_str(), nullptr));
  if (error != nullptr) return describe(error, deadline, timeout_);
  if (value == nullptr) return std::optional<std::string>();
  gsize length = 0;
  const gchar* data = secret_value_get(value.get(), &length);
  return std::optional<std::string>(std::string(data, length));
}

util::Result<void> LibsecretStore::store(std::string_view account, std::string_view data) {
  const SecretSchema schema = make_schema();
  const std::string name(account);
  const std::string label = fmt::format("Murlowen: {}", name);
  std::unique_ptr<SecretValue, ValueUnref> value(
      secret_value_new(data.data(), static_cast<gssize>(data.size()), "text/plain"));
  Deadline deadline(timeout_);
  GError* error = nullptr;
  const gboolean ok = secret_password_store_binary_sync(
      &schema, SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), deadline.get(), &error,
      "service", service_.c_str(), "account", name.c_str(), nullptr);
  if (!ok || error != nullptr) return describe(error, deadline, timeout_);
  return {};
}

util::Result<void> LibsecretStore::remove(std::string_view account) {
  const SecretSchema schema = make_schema();
  const std::string name(account);
  Deadline deadline(timeout_);
  GError* error = nullptr;
  // FALSE without an error means there was nothing to delete.
  secret_password_clear_sync(&schema, deadline.get(), &error, "service", service_.c_str(),
                             "account", name.c_str(), nullptr);
  if (error != nullptr) return describe(error, deadline, timeout_);
  return {};
}

}  // namespace murlowen::platform
