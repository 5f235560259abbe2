/*
 * Carries out an update in two calls that meet in the `offers_` map: `check` files a newer package
 * under a fresh rid, and `download_and_install` takes that rid, fetches the package into a staged
 * program, verifies it and installs it. `handle` sends the two to different worker threads, so the
 * mutex guards `offers_` and `next_rid_`, while `options_` is const and read without it. Both
 * transfers watch `cancel_`, which the destructor raises.
 */
#include "shell/plugins/updater.hpp"

#include <fmt/format.h>

#include <exception>

#include "config.hpp"
#include "shell/plugins/call_args.hpp"
#include "shell/plugins/serial_worker.hpp"
#include "shell/plugins/updater/http_fetch.hpp"
#include "shell/plugins/updater/minisign.hpp"
#include "shell/plugins/updater/staged_program.hpp"

namespace murlowen::shell::plugins {
namespace {

constexpr std::uint64_t kMaxManifestBytes = 1 << 20;
constexpr std::uint64_t kMaxPackageBytes = std::uint64_t{1} << 30;
// Offers are not removed when they are installed, so this limit is what keeps repeated checks from
// filling the map.
constexpr std::size_t kMaxOffers = 16;

// The page may pass its own time-out in milliseconds.
util::Result<std::chrono::milliseconds> timeout_arg(const util::Json& args,
                                                    std::chrono::milliseconds fallback) {
  // A missing or null time-out takes the caller's fallback. An explicit 0 is refused below, since
  // further down 0 stands for no limit.
  if (!args.is_object() || !args.contains("timeout") || args["timeout"].is_null()) return fallback;
  auto ms = integer_arg(args, "timeout");
  if (!ms) return std::move(ms).error();
  if (*ms <= 0) return util::Error("argument `timeout` must be positive");
  return std::chrono::milliseconds(*ms);
}

}  // namespace

UpdaterPlugin::UpdaterPlugin(UpdaterOptions options)
    : options_(std::move(options)),
      check_worker_(std::make_unique<SerialWorker>("update-check")),
      install_worker_(std::make_unique<SerialWorker>("update-install")) {}

UpdaterPlugin::~UpdaterPlugin() {
  // The flag has to be up before the workers are destroyed, or shutdown could wait for a whole
  // download. It is never lowered, so a transfer still in the queue meets it too.
  cancel_ = true;  // running transfers stop at their next progress tick
  install_worker_.reset();
  check_worker_.reset();
}

void UpdaterPlugin::handle(PluginCall call) {
  SerialWorker* worker = nullptr;
  if (call.op == "check" || call.op == "installed_by_package") {
    worker = check_worker_.get();
  } else if (call.op == "download_and_install") {
    worker = install_worker_.get();
  } else {
    // Answered directly on the calling thread, as no worker is involved.
    return call.respond(util::Error(fmt::format("unknown updater operation `{}`", call.op)));
  }
  worker->post([this, call = std::move(call)] {
    try {
      if (call.op == "installed_by_package") {
        call.respond(util::OrderedJson(installed_by_package()));
      } else {
        call.respond(call.op == "check" ? check(call.args) : download_and_install(call));
      }
    } catch (const std::exception& e) {
      call.respond(util::Error(e.what()));
    }
  });
}

// Without a configured program path the answer is false, and the package database is not read.
bool UpdaterPlugin::installed_by_package() const {
  return !options_.installed_program.empty() &&
         updater::installed_by_package(options_.installed_program, options_.package_database);
}

util::Result<util::OrderedJson> UpdaterPlugin::check(const util::Json& args) {
  auto timeout = timeout_arg(args, options_.check_timeout);
  if (!timeout) return std::move(timeout).error();
  const auto current = updater::parse_version(options_.current_version);
  if (!current) return util::Error("the running version is not a valid version");

  updater::FetchLimits limits;
  // Connecting may not outlast the whole check: with a page time-out of 3000 ms and the default
  // 10000 ms for connecting, both limits become 3000 ms.
  limits.connect_timeout = std::min(options_.connect_timeout, *timeout);
  limits.total_timeout = *timeout;
  limits.stall_timeout = options_.stall_timeout;
  limits.max_bytes = kMaxManifestBytes;
  limits.cancel = &cancel_;
  limits.user_agent = fmt::format("{}/{}", config::kProductName, options_.current_version);
  auto text = updater::fetch_text(options_.manifest_url, limits);
  if (!text) return explained("cannot fetch the update manifest", std::move(text).error());

  auto manifest = updater::parse_manifest(*text, options_.platform_key);
  if (!manifest) return std::move(manifest).error();
  // Null means there is nothing newer. This comes before the platform test, so a release without a
  // package for this platform is an error only when it would be an update.
  if (updater::compare(manifest->version, *current) <= 0) return util::OrderedJson(nullptr);
  if (!manifest->platform) {
    return util::Error(
        fmt::format("the update manifest offers no package for {}", options_.platform_key));
  }
  // Only a missing signature is caught here; its format and key are examined in
  // `download_and_install`.
  if (manifest->platform->signature.empty()) {
    return util::Error(fmt::format("the update for {} has no signature", options_.platform_key));
  }

  std::int64_t rid = 0;
  {
    std::lock_guard lock(mutex_);
    rid = next_rid_++;
    // Rids only grow and the map is sorted by them, so the first entry is the oldest: filing rid
    // 17 after 1 to 16 drops rid 1, and installing that one then asks for a new check.
    offers_[rid] = Offer{manifest->version.text, *manifest->platform};
    while (offers_.size() > kMaxOffers) offers_.erase(offers_.begin());
  }
  util::OrderedJson answer;
  answer["rid"] = rid;
  answer["currentVersion"] = options_.current_version;
  answer["version"] = manifest->version.text;
  // Missing fields are sent as null rather than left out, so the answer has the same keys each
  // time.
  answer["date"] = manifest->pub_date ? util::OrderedJson(*manifest->pub_date) : nullptr;
  answer["body"] = manifest->notes ? util::OrderedJson(*manifest->notes) : nullptr;
  answer["rawJson"] = manifest->raw;
  return answer;
}

util::Result<util::OrderedJson> UpdaterPlugin::download_and_install(const PluginCall& call) {
  auto rid = integer_arg(call.args, "rid");
  if (!rid) return std::move(rid).error();
  auto channel = optional_text_arg(call.args, "onEvent");
  if (!channel) return std::move(channel).error();
  // The fallback of 0 sets no limit on the total time, because a large package on a slow line may
  // take long; the stall time-out still ends a dead transfer.
  auto timeout = timeout_arg(call.args, std::chrono::milliseconds(0));
  if (!timeout) return std::move(timeout).error();
  Offer offer;
  {
    std::lock_guard lock(mutex_);
    const auto it = offers_.find(*rid);
    if (it == offers_.end()) {
      return util::Error(fmt::format("no update with rid {}; check for updates again", *rid));
    }
    // Copied under the lock, so a check that drops this offer during the download does no harm.
    // The offer stays in the map, and a failed install can be tried again with the same rid.
    offer = it->second;
  }

  // Everything that can be refused without the package is refused before downloading it.
  auto key = minisign::parse_public_key(options_.public_key);
  if (!key) return explained("the built-in update key is unusable", std::move(key).error());
  auto signature = minisign::parse_signature(offer.package.signature);
  if (!signature)
    return explained("the update's signature is refused", std::move(signature).error());
  if (signature->key_id != key->key_id) {
    return util::Error(fmt::format(
        "the update's signature is refused: it was made with key {}, not with the trusted key {}",
        minisign::key_id_text(signature->key_id), minisign::key_id_text(key->key_id)));
  }
  auto staged =
      updater::StagedProgram::create(options_.installed_program, options_.package_database);
  if (!staged) return std::move(staged).error();

  const auto send = [&](const util::OrderedJson& message) {
    // Progress is optional: without a channel the messages are dropped and the install goes on.
    if (*channel && call.send_channel) call.send_channel(**channel, message);
  };
  updater::DownloadEvents events;
  events.started = [&](std::optional<std::uint64_t> length) {
    util::OrderedJson data;
    data["contentLength"] = length ? util::OrderedJson(*length) : nullptr;
    send({{"event", "Started"}, {"data", data}});
  };
  events.chunk = [&](std::size_t n) {
    // `chunkLength` is the size of this piece, not a running total: pieces of 16384 and 4096 bytes
    // send those two numbers, and the receiver adds them up to 20480.
    send({{"event", "Progress"}, {"data", {{"chunkLength", n}}}});
  };
  updater::FetchLimits limits;
  limits.connect_timeout = options_.connect_timeout;
  limits.total_timeout = *timeout;
  limits.stall_timeout = options_.stall_timeout;
  limits.max_bytes = kMaxPackageBytes;
  limits.cancel = &cancel_;
  limits.user_agent = fmt::format("{}/{}", config::kProductName, options_.current_version);
  auto downloaded = updater::download_to_fd(offer.package.url, staged->fd(), limits, events);
  if (!downloaded) return explained("the update download failed", std::move(downloaded).error());
  // Sent when the bytes have arrived, before verification, so the call can still fail after this
  // message.
  send({{"event", "Finished"}});

  // Must stay between download and install: it reads back the staged file, and a failure returns
  // before the installed program is touched.
  if (auto ok = minisign::verify_file(*key, *signature, staged->path()); !ok) {
    return explained("the update's signature is refused", std::move(ok).error());
  }
  if (auto installed = staged->install(); !installed) {
    return explained("the update could not be installed", std::move(installed).error());
  }
  return util::OrderedJson(nullptr);
}

}  // namespace murlowen::shell::plugins
