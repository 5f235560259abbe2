#pragma once
// The final transcript pieces of a recording, kept in its own folder as they arrive, so a
// recording cut short by a crash comes back with the transcript that was shown. One JSON object a
// line, each line written whole in one append: a crash at any moment leaves every earlier line
// intact, and a torn last line is skipped when the file is read.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "util/json.hpp"
#include "util/unique_fd.hpp"

namespace murlowen::capture {

inline constexpr const char* kFinalsFileName = "finals.jsonl";

struct KeptFinal {
  std::string source;  // "sys" or "mic", as the transcript events name it
  std::string text;
  std::optional<std::string> language;
  std::uint64_t arrived_at = 0;  // epoch milliseconds
  util::OrderedJson to_json() const;
  bool operator==(const KeptFinal&) const = default;
};

// Appends to `<folder>/finals.jsonl` (0600), opened at the first final. Safe from any thread.
class FinalsFile {
 public:
  explicit FinalsFile(std::filesystem::path folder) : path_(std::move(folder) / kFinalsFileName) {}

  // A final that cannot be written is logged (once while the trouble lasts) and the recording
  // goes on: the live transcript and the stop road keep it all the same.
  void append(const KeptFinal& final);

 private:
  std::mutex mutex_;
  std::filesystem::path path_;
  util::UniqueFd fd_;
  bool failing_ = false;
};

// The finals kept in `folder`, in the order they arrived; none when there is no file. Lines that
// cannot be read (a torn last line, anything not a final) are skipped, and the log says how many.
std::vector<KeptFinal> read_kept_finals(const std::filesystem::path& folder);

}  // namespace murlowen::capture
