/*
 * Answers the page's key-value calls on one worker thread, keeping the entries of each opened file
 * in memory under a numeric rid. `handle` queues a call; the worker takes the mutex, runs
 * `dispatch` and responds once the lock is released. `load` has to come first, since it hands out
 * the rid that `find` needs for the operations on entries, while `get_store` only looks for a file
 * that is already open. Those operations work in memory, apart from `reload`, which reads the file
 * again, and `save`, which replaces it.
 */
#include "shell/plugins/store.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <system_error>

#include "shell/plugins/call_args.hpp"
#include "shell/plugins/serial_worker.hpp"
#include "util/private_files.hpp"

namespace murlowen::shell::plugins {
namespace {

// A plain file name keeps the store inside the data folder, whatever the page sends.
util::Result<std::string> store_name(const util::Json& args) {
  auto path = text_arg(args, "path");
  if (!path) return std::move(path).error();
  // Refusing a leading dot rules out ".", ".." and hidden files, and a slash fails the character
  // test: "settings.json" passes, "../x" and "a/b" do not. The length limit counts bytes.
  const bool plain = !path->empty() && path->front() != '.' && path->size() <= 128 &&
                     std::all_of(path->begin(), path->end(), [](unsigned char c) {
                       // The parameter is unsigned because `isalnum` is undefined for negative
                       // values, which bytes above 127 would give where `char` is signed.
                       return std::isalnum(c) || c == '.' || c == '_' || c == '-';
                     });
  if (!plain) {
    return util::Error(fmt::format(
        "the store path \"{}\" must be a plain file name (letters, digits, '.', '_', '-')", *path));
  }
  return std::move(*path);
}

util::Result<util::Json> read_entries(const std::filesystem::path& file) {
  std::error_code ec;
  // A missing file counts as an empty store, so the first `load` of a new name succeeds, and
  // nothing is created on disk until `save`.
  if (!std::filesystem::exists(file, ec)) return util::Json::object();
  std::ifstream in(file, std::ios::binary);
  if (!in) return util::Error(fmt::format("cannot read {}", file.string()));
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  auto parsed = util::parse_json(text);
  // Damaged content is an error rather than an empty store; otherwise a later `save` would
  // overwrite a file that might still be repaired.
  if (!parsed || !parsed->is_object()) {
    return util::Error(fmt::format("{} does not hold a JSON object", file.string()));
  }
  return std::move(*parsed);
}

util::Result<void> write_entries(const std::filesystem::path& file, const util::Json& entries) {
  if (auto created = util::create_private_dirs(file.parent_path()); !created) {
    return util::Error(
        fmt::format("cannot create {}: {}", file.parent_path().string(), created.error().cause()));
  }
  // The temporary file sits in the target's own folder because `rename` cannot cross file systems.
  // `mkostemp` replaces the X's in place, so from there on `pattern` is the real path.
  std::string pattern = file.string() + ".XXXXXX";
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0)
    return util::Error(fmt::format("cannot write {}: {}", file.string(), std::strerror(errno)));
  // The `replace` handler turns invalid UTF-8 into U+FFFD. The default handler would throw here,
  // skipping the `close` and `unlink` below.
  const std::string text = entries.dump(2, ' ', false, util::Json::error_handler_t::replace) + "\n";
  std::size_t done = 0;
  bool ok = true;
  while (ok && done < text.size()) {
    // `write` may take only part of the text, so each round goes on from `done`.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  // The data is flushed before the rename; otherwise a crash could leave the store's name on an
  // incomplete file.
  ok = ok && ::fsync(fd) == 0;
  // `close` may change `errno`, so the reason for a failed write or flush is kept first. A failed
  // `rename` sets `errno` itself, hence the choice between the two below.
  const int saved = errno;
  ::close(fd);
  if (!ok || ::rename(pattern.c_str(), file.c_str()) != 0) {
    const std::string why = std::strerror(ok ? errno : saved);
    ::unlink(pattern.c_str());
    return util::Error(fmt::format("cannot write {}: {}", file.string(), why));
  }
  return {};
}

util::Result<std::string> key_arg(const util::Json& args) {
  return text_arg(args, "key");
}

}  // namespace

StorePlugin::StorePlugin(AppHandle& app)
    : app_(app), worker_(std::make_unique<SerialWorker>("store")) {}

// Defined here because `unique_ptr` needs the complete `SerialWorker` to destroy it, and the
// header only declares that class.
StorePlugin::~StorePlugin() = default;

// Loads and saves read and write the disk: never on the calling (main) thread, and in the order
// the page asked.
void StorePlugin::handle(PluginCall call) {
  worker_->post([this, op = std::move(call.op), args = std::move(call.args),
                 respond = std::move(call.respond)] {
    util::Result<util::OrderedJson> answer = util::OrderedJson(nullptr);
    try {
      std::lock_guard lock(mutex_);
      answer = dispatch(op, args);
    } catch (const std::exception& e) {
      // An exception, for example from the JSON library, becomes an error answer, so the page's
      // call does not stay open.
      answer = util::Error(e.what());
    }
    respond(std::move(answer));
  });
}

// The pointer leads into `stores_`, so it may be used only under the mutex that `handle` holds.
// Adding other stores does not move it, as map nodes stay in place.
util::Result<StorePlugin::Store*> StorePlugin::find(const util::Json& args) {
  auto rid = integer_arg(args, "rid");
  if (!rid) return std::move(rid).error();
  const auto it = stores_.find(*rid);
  if (it == stores_.end()) return util::Error(fmt::format("no store with rid {}", *rid));
  return &it->second;
}

util::Result<util::OrderedJson> StorePlugin::load(const util::Json& args) {
  auto name = store_name(args);
  if (!name) return std::move(name).error();
  auto dir = app_.app_data_dir();
  if (!dir) return explained("cannot find the application data folder", dir.error());
  const auto file = *dir / *name;
  // One file has one `Store`: loading "a.json" twice answers the same rid, unsaved changes
  // included. With two copies, the later `save` would undo the earlier one.
  for (const auto& [rid, store] : stores_) {
    if (store.file == file) return util::OrderedJson(rid);
  }
  auto entries = read_entries(file);
  if (!entries) return std::move(entries).error();
  const std::int64_t rid = next_rid_++;
  stores_[rid] = Store{file, std::move(*entries)};
  return util::OrderedJson(rid);
}

util::Result<util::OrderedJson> StorePlugin::dispatch(const std::string& op,
                                                      const util::Json& args) {
  static constexpr std::string_view kOps[] = {"load",    "get_store", "set",    "get",  "has",
                                              "delete",  "clear",     "reset",  "keys", "values",
                                              "entries", "length",    "reload", "save"};
  // Only listed names get past this point, and `save` has no test of its own: it is what remains
  // at the end. A name added to the list without a branch would therefore save the store.
  if (std::find(std::begin(kOps), std::end(kOps), op) == std::end(kOps)) {
    return util::Error(fmt::format("unknown store operation `{}`", op));
  }
  if (op == "load") return load(args);
  if (op == "get_store") {
    auto name = store_name(args);
    if (!name) return std::move(name).error();
    auto dir = app_.app_data_dir();
    if (!dir) return explained("cannot find the application data folder", dir.error());
    for (const auto& [rid, store] : stores_) {
      if (store.file == *dir / *name) return util::OrderedJson(rid);
    }
    return util::OrderedJson(nullptr);
  }

  auto found = find(args);
  if (!found) return std::move(found).error();
  Store& store = **found;
  util::Json& entries = store.entries;
  // The two JSON types differ in how they hold object keys, so a value crosses from one to the
  // other as text.
  const auto as_ordered = [](const util::Json& v) { return util::OrderedJson::parse(v.dump()); };

  if (op == "set") {
    auto key = key_arg(args);
    if (!key) return std::move(key).error();
    // A call without `value` stores null under the key.
    entries[*key] = args.value("value", util::Json());
    return util::OrderedJson(nullptr);
  }
  if (op == "get") {
    auto key = key_arg(args);
    if (!key) return std::move(key).error();
    const auto it = entries.find(*key);
    // The second element tells a stored null, [null, true], from a missing key, [null, false].
    if (it == entries.end()) return util::OrderedJson::array({nullptr, false});
    return util::OrderedJson::array({as_ordered(*it), true});
  }
  if (op == "has" || op == "delete") {
    auto key = key_arg(args);
    if (!key) return std::move(key).error();
    // Looked up before the erase, so `delete` answers whether there was anything to remove.
    const bool present = entries.contains(*key);
    if (op == "delete") entries.erase(*key);
    return util::OrderedJson(present);
  }
  if (op == "clear" || op == "reset") {
    entries = util::Json::object();
    return util::OrderedJson(nullptr);
  }
  if (op == "keys" || op == "values" || op == "entries") {
    util::OrderedJson out = util::OrderedJson::array();
    for (const auto& [key, value] : entries.items()) {
      if (op == "keys") out.push_back(key);
      if (op == "values") out.push_back(as_ordered(value));
      if (op == "entries") out.push_back(util::OrderedJson::array({key, as_ordered(value)}));
    }
    return out;
  }
  if (op == "length") return util::OrderedJson(entries.size());
  if (op == "reload") {
    // Reading into `fresh` first leaves the entries untouched when the file cannot be read. On
    // success unsaved changes are lost, and a file that does not exist empties the store.
    auto fresh = read_entries(store.file);
    if (!fresh) return std::move(fresh).error();
    entries = std::move(*fresh);
    return util::OrderedJson(nullptr);
  }
  if (auto saved = write_entries(store.file, entries); !saved) return std::move(saved).error();
  return util::OrderedJson(nullptr);  // save
}

}  // namespace murlowen::shell::plugins
