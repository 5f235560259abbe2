/*
 * Stores finals as JSON lines and reads them back. Appending serialises a final, opens the file if
 * it isn't open yet and writes the line under the mutex; reading parses line by line and drops
 * what doesn't hold a complete final. Both sides share the member names and the rule that a broken
 * line costs only itself, which lets the writer recover from a failed write by starting a new
 * line.
 */
#include "capture/kept_finals.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string_view>

#include "util/log.hpp"
#include "util/text.hpp"

namespace murlowen::capture {

namespace fs = std::filesystem;

namespace {

// One line in one write where the kernel allows it; a short write goes on where it stopped.
bool write_line(int fd, std::string_view line) {
  while (!line.empty()) {
    const ssize_t wrote = ::write(fd, line.data(), line.size());
    if (wrote < 0) {
      // A signal that arrives before any byte is written isn't a failure, so the same bytes are
      // tried again.
      if (errno == EINTR) continue;
      return false;
    }
    line.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return true;
}

// Source, text and arrived_at are required, and a negative or fractional arrival time fails the
// unsigned check. Language is optional: null or another type leaves it unset.
std::optional<KeptFinal> final_of(std::string_view line) {
  const auto parsed = util::parse_json(line);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const util::Json& value = *parsed;
  const auto source = value.find("source");
  const auto text = value.find("text");
  const auto arrived = value.find("arrived_at");
  const auto language = value.find("language");
  if (source == value.end() || !source->is_string() || text == value.end() || !text->is_string() ||
      arrived == value.end() || !arrived->is_number_unsigned()) {
    return std::nullopt;
  }
  KeptFinal final{source->get<std::string>(), text->get<std::string>(), std::nullopt,
                  arrived->get<std::uint64_t>()};
  if (language != value.end() && language->is_string())
    final.language = language->get<std::string>();
  return final;
}

}  // namespace

util::OrderedJson KeptFinal::to_json() const {
  util::OrderedJson out = util::OrderedJson::object();
  out["source"] = source;
  out["text"] = text;
  // Null stands for an unset language, which final_of reads back as unset, so the final survives
  // the round trip.
  out["language"] = language ? util::OrderedJson(*language) : util::OrderedJson(nullptr);
  out["arrived_at"] = arrived_at;
  return out;
}

void FinalsFile::append(const KeptFinal& final) {
  const std::string text = util::dump_compact(final.to_json());
  std::lock_guard lock(mutex_);
  // A write that failed part way left a fragment: it ends as a line of its own, which the reader
  // skips, instead of spoiling this one.
  const std::string line = (failing_ ? "\n" : "") + text + "\n";
  // An open that failed is tried again at the next final, so keeping resumes once the trouble
  // passes.
  if (!fd_.valid()) {
    fd_ = util::UniqueFd(::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    // The transcript is the user's alone, whatever the umask.
    if (fd_.valid()) ::fchmod(fd_.get(), 0600);
  }
  const bool written = fd_.valid() && write_line(fd_.get(), line);
  if (!written && !failing_) {
    util::log_err(fmt::format("[capture] cannot keep a final in {}: {}",
                              util::to_valid_utf8(path_.native()), std::strerror(errno)));
  }
  // Updated last, because the leading newline and the log test above need the previous outcome:
  // the first failure is logged, later ones in a row are not, and a success makes the next failure
  // log again.
  failing_ = !written;
}

std::vector<KeptFinal> read_kept_finals(const fs::path& folder) {
  std::vector<KeptFinal> finals;
  const fs::path path = folder / kFinalsFileName;
  std::error_code ec;
  if (!fs::exists(path, ec)) return finals;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    util::log_err(fmt::format("[capture] cannot read the kept finals in {}",
                              util::to_valid_utf8(path.native())));
    return finals;
  }
  std::size_t skipped = 0;
  std::string line;
  while (std::getline(in, line)) {
    // The newline written after a failure that left no fragment makes an empty line, which isn't
    // counted as unreadable.
    if (line.empty()) continue;
    if (auto final = final_of(line)) {
      finals.push_back(std::move(*final));
    } else {
      ++skipped;
    }
  }
  if (skipped > 0) {
    util::log_out(fmt::format("[capture] {}: {} unreadable line(s) skipped, {} final(s) kept",
                              util::to_valid_utf8(path.native()), skipped, finals.size()));
  }
  return finals;
}

}  // namespace murlowen::capture
