#pragma once
// The front end's files for the page scheme: from the bundle embedded in the program, or from a
// folder given instead (tests serve their own fixture pages that way).
#include <glib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace murlowen::shell {

struct Page {
  std::shared_ptr<GBytes> data;
  std::string content_type;
  GBytes* bytes() const { return data.get(); }
};

// `path` is the request's path ("/", "/index.html", "/assets/x.js"). Paths that climb out of the
// front end are not found.
util::Result<Page> load_page(std::string_view path,
                             const std::optional<std::filesystem::path>& root);

std::string page_content_type(std::string_view path);

}  // namespace murlowen::shell
