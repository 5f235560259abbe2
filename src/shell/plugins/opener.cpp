/*
 * Opens addresses and shows files through a DesktopLauncher, one request at a time. handle refuses
 * unknown operations on the caller's thread and posts the others to a worker, where the arguments
 * are checked before the launcher is called. Each posted task uses the plug-in itself, so the
 * worker has to finish before the other members go away.
 */
#include "shell/plugins/opener.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <filesystem>
#include <system_error>

#include "shell/plugins/call_args.hpp"
#include "shell/plugins/serial_worker.hpp"
#include "util/log.hpp"

namespace murlowen::shell::plugins {
namespace {

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

util::Error refused(std::string_view url, std::string_view why) {
  return util::Error(fmt::format("the address \"{}\" cannot be opened: {}", url, why));
}

}  // namespace

util::Result<void> check_url_allowed(std::string_view url) {
  if (url.empty()) return util::Error("the address is empty");
  for (const char c : url) {
    // Where char is signed, the bytes of non-ASCII text are negative and would pass for control
    // characters without this cast.
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f) return refused(url, "it contains spaces or control characters");
  }
  for (const std::string_view web : {"http://", "https://"}) {
    if (!starts_with_nocase(url, web)) continue;
    const std::string_view rest = url.substr(web.size());
    if (rest.substr(0, rest.find_first_of("/?#")).empty()) return refused(url, "it names no host");
    return {};
  }
  for (const std::string_view scheme : {"mailto:", "tel:"}) {
    if (!starts_with_nocase(url, scheme)) continue;
    if (url.size() == scheme.size()) return refused(url, "it names no recipient");
    return {};
  }
  return refused(url, "only http, https, mailto and tel addresses are opened");
}

OpenerPlugin::OpenerPlugin(std::unique_ptr<DesktopLauncher> launcher)
    : launcher_(std::move(launcher)), worker_(std::make_unique<SerialWorker>("opener")) {}

OpenerPlugin::~OpenerPlugin() {
  // Joins the worker while launcher_ still exists, because queued tasks run to their end and use
  // it.
  worker_.reset();
}

void OpenerPlugin::handle(PluginCall call) {
  if (call.op != "open_url" && call.op != "reveal_item_in_dir") {
    return call.respond(util::Error(fmt::format("unknown opener operation `{}`", call.op)));
  }
  worker_->post([this, call = std::move(call)] {
    try {
      call.respond(call.op == "open_url" ? open_url(call.args) : reveal_item_in_dir(call.args));
    } catch (const std::exception& e) {
      call.respond(util::Error(e.what()));
    }
  });
}

util::Result<util::OrderedJson> OpenerPlugin::open_url(const util::Json& args) {
  auto url = text_arg(args, "url");
  if (!url) return std::move(url).error();
  if (auto allowed = check_url_allowed(*url); !allowed) return std::move(allowed).error();
  if (auto opened = launcher_->open_uri(*url); !opened) {
    auto failed = explained(fmt::format("cannot open {}", *url), opened.error());
    // The page shows it where the user clicked; the log keeps it for a later look.
    util::log_err("[opener] " + failed.message());
    return failed;
  }
  return util::OrderedJson(nullptr);
}

util::Result<util::OrderedJson> OpenerPlugin::reveal_item_in_dir(const util::Json& args) {
  auto text = text_arg(args, "path");
  if (!text) return std::move(text).error();
  const std::filesystem::path path(*text);
  if (!path.is_absolute()) {
    return util::Error(fmt::format("the path \"{}\" is not absolute", *text));
  }
  std::error_code ec;
  // symlink_status does not follow a final link, so a link whose target is gone still counts as an
  // item that can be shown.
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
    return util::Error(fmt::format("there is no file or folder at {}", *text));
  }
  auto normal = path.lexically_normal();
  // A trailing slash leaves an empty file name: "/home/a/" becomes "/home/a", so the folder itself
  // is selected and its parent is the fallback. "/" has no relative part and stays as it is.
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  // A failure here is not reported; it only leads to the fallback, and the page gets an error only
  // when that fails too.
  if (launcher_->show_item(file_uri(normal.string()))) return util::OrderedJson(nullptr);
  // Without a file manager that takes requests, its folder still opens.
  const auto folder = normal.has_relative_path() ? normal.parent_path() : normal;  // "/" stays
  if (auto opened = launcher_->open_folder(folder.string()); !opened) {
    return explained(fmt::format("cannot show {}", *text), opened.error());
  }
  return util::OrderedJson(nullptr);
}

}  // namespace murlowen::shell::plugins
