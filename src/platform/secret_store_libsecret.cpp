#include "platform/secret_store_libsecret.hpp"

#include <fmt/format.h>
#include <libsecret/secret.h>

#include <functional>
#include <memory>

#include "platform/glib_handles.hpp"

namespace murlowen::platform {
namespace {

// Items are found by their attributes alone, whatever schema name another tool gave them. The
// schema outlives any operation, even one that is left behind after a time-out.
const SecretSchema kSchema = {"app.murlowen.desktop.Secret",
                              SECRET_SCHEMA_DONT_MATCH_NAME,
                              {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                               {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                               {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                              0,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr};

using Finished = glib::Object<GAsyncResult>;

// One asynchronous libsecret operation, driven on a private main context.
struct Operation {
  glib::Owned<GMainContext, g_main_context_unref> context{g_main_context_new()};
  glib::Object<GCancellable> cancellable{g_cancellable_new()};
  Finished result;
};

void on_finished(GObject*, GAsyncResult* result, gpointer data) {
  static_cast<Operation*>(data)->result = glib::add_ref(result);
}

gboolean set_flag(gpointer flag) {
  *static_cast<bool*>(flag) = true;
  return G_SOURCE_REMOVE;
}

// Iterates `context` until the operation finishes or `ms` pass.
void iterate_for(Operation& op, guint ms) {
  bool expired = false;
  const glib::Source timer(g_timeout_source_new(ms));
  g_source_set_callback(timer.get(), set_flag, &expired, nullptr);
  g_source_attach(timer.get(), op.context.get());
  while (!op.result && !expired) g_main_context_iteration(op.context.get(), TRUE);
  g_source_destroy(timer.get());
}

using Value = glib::Owned<SecretValue, secret_value_unref>;

// Starts an operation with `start` and waits for it at most `timeout`, then cancels it and
// allows a short grace. A service that does not even honour the cancellation (a prompt that
// never completes) is left behind with its context instead of being waited for: the call never
// blocks longer than the time-out and the grace. Returns the finished result, or nothing.
Finished run_bounded(const std::function<void(GCancellable*, GAsyncReadyCallback, gpointer)>& start,
                     std::chrono::milliseconds timeout) {
  auto op = std::make_unique<Operation>();
  g_main_context_push_thread_default(op->context.get());
  start(op->cancellable.get(), on_finished, op.get());
  iterate_for(*op, static_cast<guint>(timeout.count()));
  if (!op->result) {
    g_cancellable_cancel(op->cancellable.get());
    iterate_for(*op, 500);
  }
  g_main_context_pop_thread_default(op->context.get());
  if (!op->result) {
    // Abandoned: the operation and its context stay allocated for the late callback.
    static_cast<void>(op.release());
    return Finished();
  }
  return std::move(op->result);
}

util::Error timed_out(std::chrono::milliseconds timeout) {
  return util::Error(
      fmt::format("Secret Service did not answer within {} ms (keyring locked?)", timeout.count()));
}

util::Error describe(const glib::OwnedError& error, std::chrono::milliseconds timeout) {
  if (!error) return util::Error("Secret Service call failed");
  if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return timed_out(timeout);
  return util::Error(fmt::format("Secret Service: {}", error.message()));
}

}  // namespace

LibsecretStore::LibsecretStore(std::string service, std::chrono::milliseconds timeout)
    : service_(std::move(service)), timeout_(timeout) {}

util::Result<std::optional<std::string>> LibsecretStore::lookup(std::string_view account) {
  const std::string name(account);
  const Finished done = run_bounded(
      [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
        secret_password_lookup(&kSchema, c, cb, data, "service", service_.c_str(), "account",
                               name.c_str(), nullptr);
      },
      timeout_);
  if (!done) return timed_out(timeout_);
  glib::OwnedError error;
  const Value value(secret_password_lookup_binary_finish(done.get(), error.out()));
  if (error) return describe(error, timeout_);
  if (value == nullptr) return std::optional<std::string>();
  gsize length = 0;
  const gchar* data = secret_value_get(value.get(), &length);
  return std::optional<std::string>(std::string(data, length));
}

util::Result<void> LibsecretStore::store(std::string_view account, std::string_view data) {
  const std::string name(account);
  const std::string label = fmt::format("Murlowen: {}", name);
  const Value value(secret_value_new(data.data(), static_cast<gssize>(data.size()), "text/plain"));
  const Finished done = run_bounded(
      [&](GCancellable* c, GAsyncReadyCallback cb, gpointer user) {
        secret_password_store_binary(&kSchema, SECRET_COLLECTION_DEFAULT, label.c_str(),
                                     value.get(), c, cb, user, "service", service_.c_str(),
                                     "account", name.c_str(), nullptr);
      },
      timeout_);
  if (!done) return timed_out(timeout_);
  glib::OwnedError error;
  if (!secret_password_store_finish(done.get(), error.out()) || error) {
    return describe(error, timeout_);
  }
  return {};
}

util::Result<void> LibsecretStore::remove(std::string_view account) {
  const std::string name(account);
  const Finished done = run_bounded(
      [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
        secret_password_clear(&kSchema, c, cb, data, "service", service_.c_str(), "account",
                              name.c_str(), nullptr);
      },
      timeout_);
  if (!done) return timed_out(timeout_);
  glib::OwnedError error;
  // FALSE without an error means there was nothing to delete.
  secret_password_clear_finish(done.get(), error.out());
  if (error) return describe(error, timeout_);
  return {};
}

}  // namespace murlowen::platform
