/*
 * Binds the storage and recovery commands to lambdas that read their arguments from the call, run
 * the work and turn its result into an Outcome. Where a step returns an error, the lambda passes
 * it on at once and later steps do not run. recover_recordings and confirm_recovered share the
 * recovered_folders state, which both reach through its lock.
 */
#include "capture/storage_commands.hpp"

#include <chrono>

#include "app_handle.hpp"
#include "app_state.hpp"
#include "capture/recovery.hpp"
#include "capture/storage.hpp"

namespace murlowen::capture {

namespace {

using commands::Call;
using commands::Outcome;

util::Result<std::uint64_t> wall_clock_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // Cast to unsigned, -1 would become 2^64 - 1, and the clean-up would then take ordinary
  // recordings for expired.
  if (ms < 0) return util::make_error("system clock: the clock reads before the Unix epoch");
  return static_cast<std::uint64_t>(ms);
}

}  // namespace

void bind_storage_commands(commands::CommandTable& table) {
  table.set_body("list_audio_segments", [](const Call& call) -> Outcome {
    const std::filesystem::path dir = call.args.text("dir");
    // The data folder is passed on as a Result, not unwrapped as elsewhere, because the check can
    // still accept a temporary recording folder when it is unknown.
    if (auto allowed = storage::check_session_folder(call.app.app_data_dir(), dir); !allowed) {
      return std::move(allowed).error();
    }
    auto listed = storage::list_audio_segments(dir);
    if (!listed) return std::move(listed).error();
    return listed->to_json();
  });

  table.set_body("storage_status", [](const Call& call) -> Outcome {
    auto app_data = call.app.app_data_dir();
    if (!app_data) return std::move(app_data).error();
    return storage::storage_status_inner(*app_data).to_json();
  });

  table.set_body("cleanup_old_audio", [](const Call& call) -> Outcome {
    auto app_data = call.app.app_data_dir();
    if (!app_data) return std::move(app_data).error();
    auto now = wall_clock_millis();
    if (!now) return std::move(now).error();
    auto status = storage::cleanup_old_audio(*app_data, call.args.u64("retentionDays"), *now);
    if (!status) return std::move(status).error();
    return status->to_json();
  });

  // Runs once at start-up, after the page has loaded its meetings: the recordings that a capture
  // left without a meeting, joined, for the page to store, and stored ones joined only now.
  table.set_body("recover_recordings", [](const Call& call) -> Outcome {
    auto app_data = call.app.app_data_dir();
    if (!app_data) return std::move(app_data).error();
    util::OrderedJson list = util::OrderedJson::array();
    // The guard lives until the lambda returns, so the lock covers the whole recovery and a
    // confirm_recovered arriving meanwhile waits.
    auto held = call.app.state().recovered_folders.lock();
    for (const auto& left :
         recovery::recover_left_recordings(*app_data, call.args.texts("known"), *held)) {
      list.push_back(left.to_json());
    }
    return list;
  });

  // The page has stored the meetings of the recovered recordings in `dirs`.
  table.set_body("confirm_recovered", [](const Call& call) -> Outcome {
    // The temporary guard lasts to the end of this statement, so the lock is held throughout
    // mark_stored.
    recovery::mark_stored(*call.app.state().recovered_folders.lock(), call.args.texts("dirs"));
    return util::OrderedJson(nullptr);
  });

  table.set_body("open_storage_folder", [](const Call& call) -> Outcome {
    auto app_data = call.app.app_data_dir();
    if (!app_data) return std::move(app_data).error();
    if (auto opened = storage::open_storage_folder(*app_data); !opened) {
      return std::move(opened).error();
    }
    return util::OrderedJson(nullptr);
  });
}

}  // namespace murlowen::capture
