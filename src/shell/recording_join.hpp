#pragma once
#include <filesystem>
#include <functional>

#include "util/result.hpp"
#include "util/unique_fd.hpp"

namespace murlowen::shell {

// Joins the recording that `segment` (`<stem>-<index>.opus`) is part of, all its segments in
// order, into an anonymous file whose descriptor reads it from the start: the same bytes at every
// call for the same segments. Given by the subsystem that writes the recordings; the media server
// calls it off the main thread.
using JoinRecording =
    std::function<util::Result<util::UniqueFd>(const std::filesystem::path& segment)>;

}  // namespace murlowen::shell
