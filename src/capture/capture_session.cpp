/*
 * Runs a meeting capture from the start command to the stop command. A start checks permissions
 * and credentials, then opens the transcription sessions and hands their audio senders to a new
 * capture thread. The object that owns all of this sits in the application state's capture slot,
 * whose lock decides which command gets it. The thread's outcome comes back through a promise and
 * future. A stop empties the slot, raises the shared flag, and joins the capture thread before the
 * transcription sessions.
 */
#include "capture/capture_session.hpp"

#include <fmt/format.h>

#include <system_error>

#include "app_handle.hpp"
#include "app_state.hpp"
#include "capture/finals_keeper.hpp"
#include "capture/folder_lock.hpp"
#include "commands/command_table.hpp"
#include "config.hpp"
#include "registration/keyring_errors.hpp"
#include "registration/provider_mode.hpp"
#include "runtime.hpp"
#include "util/log.hpp"
#include "util/private_files.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace murlowen::capture {

namespace fs = std::filesystem;

namespace {

constexpr const char* kRelayTokenKey = "MURLOWEN_RELAY_TOKEN";
constexpr const char* kSttKey = "SONIOX_API_KEY";
constexpr const char* kLlmKey = "UPSTAGE_API_KEY";
// A hosted start the keyring stood in the way of: not the network's fault.
constexpr const char* kKeyringText =
    "키링이 잠겨 있거나 응답하지 않아 Murlowen 접속 토큰을 읽거나 저장하지 못했습니다. 호스티드 "
    "기능에는 키링이 필요합니다. 키링을 잠금 해제한 뒤 다시 시도해 주세요. / The keyring is "
    "locked or not answering, so the Murlowen access token could not be read or stored. Hosted "
    "features need the keyring: unlock it, then try again.";

// The capture thread's body: the session folder, then the capture itself. Only the outermost
// message of a failure is kept, which is what the user sees.
util::Result<CaptureStats> run_capture(AppHandle& app, const CaptureDeps& deps,
                                       const fs::path& folder,
                                       std::shared_ptr<std::atomic<bool>> stop,
                                       std::optional<AudioSender> sys_stt,
                                       std::optional<AudioSender> mic_stt) {
  // A folder that cannot be made shows up as the failure of whatever cannot write into it.
  (void)util::create_private_dirs(folder);
  // Held while the capture writes and joins: a start-up that finds the folder unheld knows that
  // no capture is writing it any more.
  auto in_use = FolderLock::try_lock(folder);
  CaptureBodyArgs args{std::move(stop),    folder / "sys",     folder / "mic",
                       folder / "rss.log", std::move(sys_stt), std::move(mic_stt)};
  auto result = deps.capture_body(app, std::move(args));
  // Kept until the page confirms the meeting stored (or the program ends): another copy of the
  // program starting on this home in between would otherwise take the folder for a leftover.
  if (in_use) {
    // The lock is moved, not taken again, so the folder is not unheld for a moment between the
    // capture and the page's confirmation. The key is the path as valid UTF-8, so a lookup has to
    // convert the path the same way. When the lock was not obtained, the capture has still run,
    // but nothing is recorded here.
    app.state().recovered_folders.lock()->insert_or_assign(util::to_valid_utf8(folder.native()),
                                                           std::move(*in_use));
  }
  if (!result) return util::make_error(result.error().message());
  return result;
}

}  // namespace

// Members are destroyed in reverse order of declaration, so the transcription sessions go before
// the keeper they emit through. Keep them declared after it.
CaptureSession::CaptureSession(std::shared_ptr<std::atomic<bool>> stop, std::thread capture_thread,
                               std::future<util::Result<CaptureStats>> result,
                               std::unique_ptr<SttSessionHandle> sys_stt,
                               std::unique_ptr<SttSessionHandle> mic_stt,
                               std::shared_ptr<FinalsKeeper> keeper, CaptureInfo info)
    : stop_(std::move(stop)),
      capture_thread_(std::move(capture_thread)),
      result_(std::move(result)),
      keeper_(std::move(keeper)),
      info_(std::move(info)),
      sys_stt_(std::move(sys_stt)),
      mic_stt_(std::move(mic_stt)) {}

// Blocks until the capture thread has ended. Destroying a std::thread that is still joinable would
// terminate the program.
CaptureSession::~CaptureSession() {
  if (!finished_) {
    // The flag must be raised first: finish() only waits, and would otherwise join a thread that
    // nobody had told to end.
    request_stop();
    [[maybe_unused]] auto ignored = finish();
  }
}

util::Result<CaptureStats> CaptureSession::finish() {
  // Set before anything can fail, so the destructor does not call finish() again on a future that
  // has already been read.
  finished_ = true;
  if (capture_thread_.joinable()) capture_thread_.join();
  try {
    // Rethrows whatever the capture thread stored, which leads to the catch below. An ordinary
    // error result does not throw, so the transcription sessions are still joined in that case.
    auto result = result_.get();
    if (sys_stt_) sys_stt_->join();
    if (mic_stt_) mic_stt_->join();
    return result;
  } catch (...) {
    // The capture thread died: its transcription sessions are dropped without waiting.
    sys_stt_.reset();
    mic_stt_.reset();
    return util::make_error("Capture thread panicked");
  }
}

fs::path session_folder(const util::Result<fs::path>& app_data_dir, std::uint64_t start_ms) {
  if (app_data_dir) return *app_data_dir / "audio" / std::to_string(start_ms);
  return fs::temp_directory_path() / fmt::format("murlowen-{}", start_ms);
}

std::unique_ptr<CaptureSession> spawn_capture(AppHandle& app, const CaptureDeps& deps, bool byok,
                                              stt::SttLanguage mic_language,
                                              stt::SttLanguage sys_language) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  const std::uint64_t started_at = util::now_millis();
  // The folder is copied into `info` here because the original is moved into the thread further
  // down.
  fs::path folder = session_folder(app.app_data_dir(), started_at);
  CaptureInfo info{started_at, folder, byok, mic_language, sys_language};
  // Both transcription sessions get a reference to this one keeper. Moving the shared pointer into
  // the CaptureSession later leaves the object where it is, so the reference stays valid.
  auto stt_app = std::make_shared<FinalsKeeper>(app, folder);

  std::optional<std::string> key;
  SttRouteSpec sys_route;
  if (byok) {
    key = deps.resolve_key(kSttKey);
    sys_route.url = app.settings().stt_realtime_url;
  } else if (auto token = deps.resolve_key(kRelayTokenKey)) {
    // The token travels in the authorization field, and `key` holds a fixed word instead. That
    // `key` is set at all is what lets the sessions start below.
    key = "relay";
    sys_route.url = deps.relay_ws_url(app);
    sys_route.authorization = "Bearer " + *token;
  }
  // Copied once the address and authorization are filled in and before the languages are, so the
  // two routes differ only in language.
  SttRouteSpec mic_route = sys_route;
  sys_route.language = sys_language;
  mic_route.language = mic_language;

  std::optional<AudioSender> sys_tx;
  std::optional<AudioSender> mic_tx;
  std::unique_ptr<SttSessionHandle> sys_stt;
  std::unique_ptr<SttSessionHandle> mic_stt;
  // Without a key the recording goes ahead all the same: the senders stay empty and the session
  // pointers null, which finish() allows for.
  if (!key) {
    util::log_out("[capture] provider STT token/key not set — STT disabled (caption unavailable)");
  } else {
    auto sys = deps.start_stt(*stt_app, *key, sys_route, SttSource::Sys);
    auto mic = deps.start_stt(*stt_app, *key, mic_route, SttSource::Mic);
    sys_tx = std::move(sys.audio);
    sys_stt = std::move(sys.session);
    mic_tx = std::move(mic.audio);
    mic_stt = std::move(mic.session);
  }

  std::promise<util::Result<CaptureStats>> promise;
  auto result = promise.get_future();
  // `app` is captured by reference and must outlive the thread; `deps` and the stop pointer are
  // copied. The lambda is mutable because it moves the senders out and fulfils the promise.
  std::thread thread([&app, deps, folder = std::move(folder), stop, sys_tx = std::move(sys_tx),
                      mic_tx = std::move(mic_tx), promise = std::move(promise)]() mutable {
    try {
      promise.set_value(run_capture(app, deps, folder, stop, std::move(sys_tx), std::move(mic_tx)));
    } catch (...) {
      // An exception leaving a thread's function would terminate the program, so it is carried to
      // finish() through the future.
      promise.set_exception(std::current_exception());
    }
  });
  return std::make_unique<CaptureSession>(std::move(stop), std::move(thread), std::move(result),
                                          std::move(sys_stt), std::move(mic_stt),
                                          std::move(stt_app), std::move(info));
}

void bind_capture_commands(commands::CommandTable& table, CaptureDeps deps) {
  table.set_body("start_capture", [deps](const commands::Call& call) -> commands::Outcome {
    const auto permissions = deps.permissions();
    if (!permissions.microphone_granted || !permissions.screen_recording_granted) {
      return util::make_error(fmt::format(
          "Recording permissions are missing (Microphone: {}, System Audio: {}). Open the "
          "first-run checklist or the desktop's Sound settings, make sure the sound server is "
          "running and has an output, then start the recording again.",
          permissions.microphone,
          permissions.screen_recording_granted ? "granted" : "not determined"));
    }
    const auto mode_text = call.args.optional_text("providerMode");
    // A mode that does not map to Byok takes the hosted path.
    const bool byok =
        ProviderMode::from_option(mode_text ? std::optional<std::string_view>(*mode_text)
                                            : std::nullopt) == ProviderMode::Byok;
    const auto mic_text = call.args.optional_text("micLanguage");
    const auto sys_text = call.args.optional_text("sysLanguage");
    const auto mic_language = stt::language_from_option(
        mic_text ? std::optional<std::string_view>(*mic_text) : std::nullopt);
    const auto sys_language = stt::language_from_option(
        sys_text ? std::optional<std::string_view>(*sys_text) : std::nullopt);

    if (byok) {
      // The capture itself reads only the first key; a start without the second is refused up
      // front all the same.
      if (!deps.resolve_key(kSttKey) || !deps.resolve_key(kLlmKey)) {
        return util::make_error(
            "Soniox and Upstage keys are required in BYOK mode. Add them in Settings → Keys.");
      }
    } else if (auto token = deps.relay_token(call.app); !token) {
      // The log gets the whole chain of the failure, while the user gets one of two short
      // messages. The keyring is tested first, so that a locked one does not send the user to
      // check the network.
      util::log_err(
          fmt::format("[registration] on-demand register failed: {}", token.error().chain()));
      if (registration::keyring_unavailable(token.error())) return util::make_error(kKeyringText);
      return util::make_error(
          "Murlowen 접속 토큰을 받지 못했습니다. 네트워크 연결을 확인한 뒤 다시 시도해 주세요.");
    }

    // Held from the check to the assignment, so two starts at once cannot both find the slot
    // empty. The token is fetched before this point, which keeps a slow network from blocking the
    // other users of the slot.
    auto slot = call.app.state().capture_session.lock();
    if (*slot) return util::make_error("Capture already in progress");
    *slot = spawn_capture(call.app, deps, byok, mic_language, sys_language);
    return util::OrderedJson(nullptr);
  });

  // A page loaded again during a recording asks what runs, to show the recording as it was.
  table.set_body("capture_status", [](const commands::Call& call) -> commands::Outcome {
    return capture_status(call.app.state());
  });

  table.set_body("stop_capture", [](const commands::Call& call) -> commands::Outcome {
    std::unique_ptr<CaptureSession> session;
    {
      auto slot = call.app.state().capture_session.lock();
      // Leaves the slot empty: a second stop finds no capture, and a new start is accepted while
      // this one is still finishing. The lock ends with the block, so it is not held during the
      // joins.
      session = std::move(*slot);
    }
    if (!session) return util::make_error("No capture in progress");
    // Raised before the work is queued, so the capture can begin to end even if the pool is busy.
    session->request_stop();

    // The joins run on the blocking pool; this task only waits for their answer.
    auto done = std::make_shared<std::promise<util::Result<CaptureStats>>>();
    auto answer = done->get_future();
    // The promise and the session are held by shared pointers, which keeps the lambda copyable;
    // capturing either directly would make it move-only.
    call.app.runtime().spawn_blocking(
        [done, session = std::shared_ptr<CaptureSession>(std::move(session))]() {
          try {
            done->set_value(session->finish());
          } catch (...) {
            done->set_exception(std::current_exception());
          }
        });
    try {
      auto stats = answer.get();
      // A failure reported by the capture is passed on as it is; the handlers below deal only with
      // exceptions.
      if (!stats) return std::move(stats).error();
      return stats->to_json();
    } catch (const std::exception& e) {
      return util::make_error(fmt::format("stop task failed: {}", e.what()));
    } catch (...) {
      return util::make_error("stop task failed");
    }
  });
}

}  // namespace murlowen::capture
