#include "platform/secret_store_libsecret.hpp"

#include <fmt/format.h>
#include <libsecret/secret.h>

#include <functional>
#include <memory>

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

// One asynchronous libsecret operation, driven on a private main context.
struct Operation {
  GMainContext* context = g_main_context_new();
  GCancellable* cancellable = g_cancellable_new();
  GAsyncResult* result = nullptr;
};

void on_finished(GObject*, GAsyncResult* result, gpointer data) {
  static_cast<Operation*>(data)->result = G_ASYNC_RESULT(g_object_ref(result));
}

gboolean set_flag(gpointer flag) {
  *static_cast<bool*>(flag) = true;
  return G_SOURCE_REMOVE;
}

// Iterates `context` until the operation finishes or `ms` pass.
void iterate_for(Operation& op, guint ms) {
  bool expired = false;
  GSource* timer = g_timeout_source_new(ms);
  g_source_set_callback(timer, set_flag, &expired, nullptr);
  g_source_attach(timer, op.context);
  while (op.result == nullptr && !expired) g_main_context_iteration(op.context, TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);
}

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};

// Starts an operation with `start` and waits for it at most `timeout`, then cancels it and
// allows a short grace. A service that does not even honour the cancellation (a prompt that
// never completes) is left behind with its context instead of being waited for: the call never
// blocks longer than the time-out and the grace. Returns the finished result, or nothing.
GAsyncResult* run_bounded(
    const std::function<void(GCancellable*, GAsyncReadyCallback, gpointer)>& start,
    std::chrono::milliseconds timeout) {
  auto* op = new Operation;
  g_main_context_push_thread_default(op->context);
  start(op->cancellable, on_finished, op);
  iterate_for(*op, static_cast<guint>(timeout.count()));
  if (op->result == nullptr) {
    g_cancellable_cancel(op->cancellable);
    iterate_for(*op, 500);
  }
  g_main_context_pop_thread_default(op->context);
  if (op->result == nullptr) return nullptr;  // abandoned: op and its context stay allocated
  GAsyncResult* result = op->result;
  g_object_unref(op->cancellable);
  g_main_context_unref(op->context);
  delete op;
  return result;
}

struct ResultUnref {
  void operator()(GAsyncResult* r) const { g_object_unref(r); }
};

util::Error timed_out(std::chrono::milliseconds timeout) {
  return util::Error(
      fmt::format("Secret Service did not answer within {} ms (keyring locked?)", timeout.count()));
}

util::Error describe(GError* error, std::chrono::milliseconds timeout) {
  std::unique_ptr<GError, ErrorFree> owned(error);
  if (owned == nullptr) return util::Error("Secret Service call failed");
  if (g_error_matches(owned.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return timed_out(timeout);
  return util::Error(fmt::format("Secret Service: {}", owned->message));
}

}  // namespace

LibsecretStore::LibsecretStore(std::string service, std::chrono::milliseconds timeout)
    : service_(std::move(service)), timeout_(timeout) {}

util::Result<std::optional<std::string>> LibsecretStore::lookup(std::string_view account) {
  const std::string name(account);
  std::unique_ptr<GAsyncResult, ResultUnref> done(run_bounded(
      [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
        secret_password_lookup(&kSchema, c, cb, data, "service", service_.c_str(), "account",
                               name.c_str(), nullptr);
      },
      timeout_));
  if (!done) return timed_out(timeout_);
  GError* error = nullptr;
  std::unique_ptr<SecretValue, ValueUnref> value(
      secret_password_lookup_binary_finish(done.get(), &error));
  if (error != nullptr) return describe(error, timeout_);
  if (value == nullptr) return std::optional<std::string>();
  gsize length = 0;
  const gchar* data = secret_value_get(value.get(), &length);
  return std::optional<std::string>(std::string(data, length));
}

util::Result<void> LibsecretStore::store(std::string_view account, std::string_view data) {
  const std::string name(account);
  const std::string label = fmt::format("Murlowen: {}", name);
  std::unique_ptr<SecretValue, ValueUnref> value(
      secret_value_new(data.data(), static_cast<gssize>(data.size()), "text/plain"));
  std::unique_ptr<GAsyncResult, ResultUnref> done(run_bounded(
      [&](GCancellable* c, GAsyncReadyCallback cb, gpointer user) {
        secret_password_store_binary(&kSchema, SECRET_COLLECTION_DEFAULT, label.c_str(),
                                     value.get(), c, cb, user, "service", service_.c_str(),
                                     "account", name.c_str(), nullptr);
      },
      timeout_));
  if (!done) return timed_out(timeout_);
  GError* error = nullptr;
  if (!secret_password_store_finish(done.get(), &error) || error != nullptr) {
    return describe(error, timeout_);
  }
  return {};
}

util::Result<void> LibsecretStore::remove(std::string_view account) {
  const std::string name(account);
  std::unique_ptr<GAsyncResult, ResultUnref> done(run_bounded(
      [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
        secret_password_clear(&kSchema, c, cb, data, "service", service_.c_str(), "account",
                              name.c_str(), nullptr);
      },
      timeout_));
  if (!done) return timed_out(timeout_);
  GError* error = nullptr;
  // FALSE without an error means there was nothing to delete.
  secret_password_clear_finish(done.get(), &error);
  if (error != nullptr) return describe(error, timeout_);
  return {};
}

}  // namespace murlowen::platform
