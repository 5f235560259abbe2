/*
 * Turns libsecret's asynchronous calls into blocking ones for lookup, store and remove. Each of
 * them goes through on_keyring, which takes the process's turn at the Gate, builds a KeyringCall,
 * opens and if need be unlocks the default keyring, and then runs the actual operation. A
 * KeyringCall starts each step and turns its own main context until the result, a time limit or
 * the application's end arrives. The Gate is the state shared between threads; an Operation
 * belongs to one call and is touched by its callbacks on that call's thread.
 */
#include "platform/secret_store_libsecret.hpp"

#include <fmt/format.h>
#include <libsecret/secret.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/glib_handles.hpp"
#include "registration/keyring_errors.hpp"
#include "util/log.hpp"

namespace murlowen::platform {
namespace {

// Items are found by their attributes alone, whatever schema name another tool gave them. The
// schema outlives any operation, even one that is left behind.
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

// How long a cancelled step may take to report back. It comes on top of the answer bound: with a
// bound of 15,000 ms, a silent service holds a step for up to 15,500 ms.
constexpr auto kCancelGrace = std::chrono::milliseconds(500);

// The keyring calls of the whole process, as libsecret's service connection is one per process:
// one call at a time, so that a second prompt never stacks on the first; a keyring failure
// answers the calls that waited behind it; the application's end cancels every wait.
struct Gate {
  // Held for a whole keyring call, prompts included. `mutex` is held only for moments around the
  // two fields below, so a newcomer can note the failure count while another call is still waiting
  // for the user.
  std::mutex turn;
  std::mutex mutex;
  std::uint64_t failures = 0;       // guarded by `mutex`
  std::optional<util::Error> last;  // guarded by `mutex`
  // Once cancelled it is never reset, so steps begun later end early too.
  glib::Object<GCancellable> ending{g_cancellable_new()};
};

Gate& gate() {
  static Gate instance;
  return instance;
}

util::Result<void> through_gate(const std::function<util::Result<void>()>& call) {
  Gate& g = gate();
  std::uint64_t seen = 0;
  {
    const std::lock_guard lock(g.mutex);
    // Has to be read before waiting for the turn, since the comparison below tells failures that
    // happened during the wait from older ones.
    seen = g.failures;
  }
  const std::lock_guard turn(g.turn);
  {
    const std::lock_guard lock(g.mutex);
    // Say A runs while B waits, both having seen 0. A fails and the count becomes 1, so B returns
    // A's error without calling. C, arriving afterwards, sees 1 and makes its own attempt.
    if (g.failures != seen && g.last) return *g.last;
  }
  auto result = call();
  // Other errors go back to their own caller alone and leave the count as it was, so the calls
  // waiting behind still run.
  if (!result && registration::keyring_unavailable(result.error())) {
    util::log_err(fmt::format("[keyring] {}", result.error().chain()));
    const std::lock_guard lock(g.mutex);
    ++g.failures;
    g.last = result.error();
  }
  return result;
}

using Finished = glib::Object<GAsyncResult>;
using Start = std::function<void(GCancellable*, GAsyncReadyCallback, gpointer)>;

// What one asynchronous step writes into; stays allocated for a step left behind.
struct Operation {
  // Private to the call, so turning it dispatches nothing that belongs to the application's main
  // loop.
  glib::Owned<GMainContext, g_main_context_unref> context{g_main_context_new()};
  glib::Object<GCancellable> cancellable{g_cancellable_new()};
  Finished result;
};

void on_finished(GObject*, GAsyncResult* result, gpointer data) {
  // GIO lends the result only for the length of the callback; the added reference keeps it for the
  // finish function that runs after the loop.
  static_cast<Operation*>(data)->result = glib::add_ref(result);
}

// Fires once and removes its source. The flag can be a plain bool because the source is dispatched
// by the same thread that reads it.
gboolean set_flag(gpointer flag) {
  *static_cast<bool*>(flag) = true;
  return G_SOURCE_REMOVE;
}

// A cancellable source calls back with the cancellable as an extra first argument, so set_flag
// cannot be attached to it directly.
gboolean set_ended(GCancellable*, gpointer flag) {
  return set_flag(flag);
}

// The prefix marks errors that mean the keyring as a whole cannot be used, as opposed to those
// `failure` builds for a single operation.
util::Error unavailable(std::string_view why) {
  return util::Error(fmt::format("{}: {}", registration::kKeyringUnavailable, why));
}

util::Error failure(const glib::OwnedError& error) {
  if (!error) return util::Error("Secret Service call failed");
  return util::Error(fmt::format("Secret Service: {}", error.message()));
}

// One keyring call: its steps run one after another on a private main context, on the calling
// thread. Steps that only wait for the service's answer are bounded; a prompt is waited for
// until it is answered or the application ends.
class KeyringCall {
 public:
  explicit KeyringCall(std::chrono::milliseconds answer_bound)
      : answer_bound_(answer_bound), op_(std::make_unique<Operation>()) {
    // Asynchronous GIO calls deliver their callback to the context that is the thread's default
    // when they start, so this has to precede the first step. The destructor must run on the same
    // thread to pop it.
    g_main_context_push_thread_default(op_->context.get());
  }
  ~KeyringCall() {
    g_main_context_pop_thread_default(op_->context.get());
    // A step that never honoured its cancellation may still finish into the operation.
    if (outstanding_) static_cast<void>(op_.release());
  }
  KeyringCall(const KeyringCall&) = delete;
  KeyringCall& operator=(const KeyringCall&) = delete;

  util::Result<Finished> answer(const Start& start) { return step(start, answer_bound_); }
  util::Result<Finished> prompt(const Start& start) { return step(start, std::nullopt); }

 private:
  util::Result<Finished> step(const Start& start, std::optional<std::chrono::milliseconds> bound) {
    // Clears the previous step's result, which would otherwise end the wait below at once.
    op_->result.reset();
    outstanding_ = true;
    start(op_->cancellable.get(), on_finished, op_.get());
    bool expired = false;
    bool ended = false;
    glib::Source timer;
    if (bound) {
      timer.reset(g_timeout_source_new(static_cast<guint>(bound->count())));
      g_source_set_callback(timer.get(), set_flag, &expired, nullptr);
      g_source_attach(timer.get(), op_->context.get());
    }
    // Attached for prompts as well, where it is the only way out besides the user's answer.
    const glib::Source end(g_cancellable_source_new(gate().ending.get()));
    g_source_set_callback(end.get(), G_SOURCE_FUNC(set_ended), &ended, nullptr);
    g_source_attach(end.get(), op_->context.get());
    while (!op_->result && !expired && !ended) g_main_context_iteration(op_->context.get(), TRUE);
    // The context holds its own reference to an attached source, so releasing the handle would not
    // detach it. Destroying it does, and it must happen before return because the callback data
    // points at local flags.
    if (timer) g_source_destroy(timer.get());
    g_source_destroy(end.get());
    // The time limit and the application's end take precedence over a result that arrives in the
    // same turn of the loop.
    if (op_->result && !expired && !ended) {
      outstanding_ = false;
      return std::move(op_->result);
    }
    // The cancellable is shared by all steps of this KeyringCall and stays cancelled, so after an
    // error the caller has to give up the whole call, as open_keyring and on_keyring do.
    g_cancellable_cancel(op_->cancellable.get());
    grace();
    // If the step did report back, nothing will write into the operation any more and the
    // destructor can free it normally.
    if (op_->result) outstanding_ = false;
    if (ended) return util::Error("keyring call cancelled: the application is ending");
    // Only an expired timer leads here, so `bound` holds a value; a prompt has none and leaves by
    // the line above.
    return unavailable(
        fmt::format("the Secret Service did not answer within {} ms", bound->count()));
  }

  // Turns the context once more after a cancellation, because the cancelled step's callback can
  // only be delivered while the context is iterated.
  void grace() {
    bool expired = false;
    const glib::Source timer(g_timeout_source_new(static_cast<guint>(kCancelGrace.count())));
    g_source_set_callback(timer.get(), set_flag, &expired, nullptr);
    g_source_attach(timer.get(), op_->context.get());
    while (!op_->result && !expired) g_main_context_iteration(op_->context.get(), TRUE);
    g_source_destroy(timer.get());
  }

  std::chrono::milliseconds answer_bound_;
  std::unique_ptr<Operation> op_;
  bool outstanding_ = false;
};

using Service = glib::Object<SecretService>;
using Collection = glib::Object<SecretCollection>;

// The service, answering; the default keyring (none when there is none yet), unlocked through
// the user's prompt when it is locked.
struct Keyring {
  Service service;
  Collection collection;
};

// The steps share one `error`: each returns as soon as it is set, so the next starts with it
// empty. A missing default keyring is a success with an empty `collection`, which lets a lookup
// find nothing and a store have one created.
util::Result<Keyring> open_keyring(KeyringCall& call) {
  auto connected = call.answer([](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
    secret_service_get(SECRET_SERVICE_NONE, c, cb, data);
  });
  if (!connected) return std::move(connected).error();
  glib::OwnedError error;
  Keyring keyring;
  keyring.service.reset(secret_service_get_finish(connected->get(), error.out()));
  if (!keyring.service) return unavailable(failure(error).message());

  SecretService* service = keyring.service.get();
  auto found = call.answer([service](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
    secret_collection_for_alias(service, "default", SECRET_COLLECTION_NONE, c, cb, data);
  });
  if (!found) return std::move(found).error();
  keyring.collection.reset(secret_collection_for_alias_finish(found->get(), error.out()));
  // A null collection alone does not tell a failure from a missing keyring, so the error is tested
  // first.
  if (error) return unavailable(failure(error).message());
  if (!keyring.collection) {
    util::log_out("[keyring] no keyring yet: storing asks the user to create one");
    return keyring;
  }
  if (!secret_collection_get_locked(keyring.collection.get())) return keyring;

  util::log_out("[keyring] the keyring is locked: waiting for the user's answer to its prompt");
  SecretCollection* collection = keyring.collection.get();
  auto unlocked =
      call.prompt([service, collection](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
        GList objects{collection, nullptr, nullptr};
        secret_service_unlock(service, &objects, c, cb, data);
      });
  if (!unlocked) return std::move(unlocked).error();
  const gint count = secret_service_unlock_finish(service, unlocked->get(), nullptr, error.out());
  if (error) return failure(error);
  // One object was asked for, so a count of 0 without an error means that the user declined.
  if (count < 1) return unavailable("the keyring is locked and its unlock prompt was dismissed");
  util::log_out("[keyring] the keyring was unlocked");
  return keyring;
}

using Value = glib::Owned<SecretValue, secret_value_unref>;
using Finish = std::function<util::Result<void>(const Keyring&, GAsyncResult*)>;

// Opens the keyring, then runs the operation `start` begins (which may prompt) and `finish`
// reads, in the process's turn.
util::Result<void> on_keyring(std::chrono::milliseconds answer_bound, const Start& start,
                              const Finish& finish) {
  return through_gate([&]() -> util::Result<void> {
    // Built inside the turn, so time spent waiting behind other calls does not use up the answer
    // bound.
    KeyringCall call(answer_bound);
    auto keyring = open_keyring(call);
    if (!keyring) return std::move(keyring).error();
    // Waits without a time limit, as the operation itself may put up a prompt, for instance to
    // create a keyring.
    auto done = call.prompt(start);
    if (!done) return std::move(done).error();
    return finish(*keyring, done->get());
  });
}

}  // namespace

LibsecretStore::LibsecretStore(std::string service, std::chrono::milliseconds answer_bound)
    : service_(std::move(service)), answer_bound_(answer_bound) {}

util::Result<std::optional<std::string>> LibsecretStore::lookup(std::string_view account) {
  // A string_view need not end in a zero byte, which the C call expects.
  const std::string name(account);
  std::optional<std::string> found;
  auto done = on_keyring(
      answer_bound_,
      [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
        secret_password_lookup(&kSchema, c, cb, data, "service", service_.c_str(), "account",
                               name.c_str(), nullptr);
      },
      [&](const Keyring&, GAsyncResult* result) -> util::Result<void> {
        glib::OwnedError error;
        const Value value(secret_password_lookup_binary_finish(result, error.out()));
        if (error) return failure(error);
        if (value != nullptr) {
          gsize length = 0;
          const gchar* data = secret_value_get(value.get(), &length);
          // Copies by length, so zero bytes inside the secret survive, and does so before `value`
          // releases its memory. No item leaves `found` empty, which the caller gets as a success.
          found.emplace(data, length);
        }
        return {};
      });
  if (!done) return std::move(done).error();
  return found;
}

util::Result<void> LibsecretStore::store(std::string_view account, std::string_view data) {
  const std::string name(account);
  const std::string label = fmt::format("Murlowen: {}", name);
  // The explicit length spares `data` a terminator; libsecret makes its own copy of the bytes.
  const Value value(secret_value_new(data.data(), static_cast<gssize>(data.size()), "text/plain"));
  return on_keyring(
      answer_bound_,
      // Without a default keyring, libsecret asks the service to create one (a prompt).
      [&](GCancellable* c, GAsyncReadyCallback cb, gpointer user) {
        secret_password_store_binary(&kSchema, SECRET_COLLECTION_DEFAULT, label.c_str(),
                                     value.get(), c, cb, user, "service", service_.c_str(),
                                     "account", name.c_str(), nullptr);
      },
      [](const Keyring& keyring, GAsyncResult* result) -> util::Result<void> {
        glib::OwnedError error;
        if (secret_password_store_finish(result, error.out()) && !error) return {};
        // No keyring existed when the call began, so a failed store means that none was created.
        // That counts as the keyring being unavailable, whereas a failure with a keyring present
        // concerns this item only.
        if (!keyring.collection) {
          return unavailable(fmt::format("no keyring was created ({})", failure(error).message()));
        }
        return failure(error);
      });
}

util::Result<void> LibsecretStore::remove(std::string_view account) {
  const std::string name(account);
  return on_keyring(
      answer_bound_,
      [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
        secret_password_clear(&kSchema, c, cb, data, "service", service_.c_str(), "account",
                              name.c_str(), nullptr);
      },
      [](const Keyring&, GAsyncResult* result) -> util::Result<void> {
        glib::OwnedError error;
        // FALSE without an error means there was nothing to delete.
        secret_password_clear_finish(result, error.out());
        if (error) return failure(error);
        return {};
      });
}

// May be called from another thread than the waiting one: cancelling wakes the context that the
// waiting step is turning.
void end_keyring_waits() {
  g_cancellable_cancel(gate().ending.get());
}

}  // namespace murlowen::platform
