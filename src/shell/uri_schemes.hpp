#pragma once
// The two URL schemes the views load from: the page scheme serves the front end, the asset
// scheme serves the recordings under the data folder's audio/ tree, with byte ranges.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

typedef struct _WebKitWebContext WebKitWebContext;

namespace murlowen::shell {

struct SchemeSources {
  // The only origin whose pages may read an asset.
  std::string page_origin;
  // Serve the pages from this folder instead of the embedded front end.
  std::optional<std::filesystem::path> page_root;
  // The application data folder, asked at each asset request ("" when it is unknown).
  std::function<std::filesystem::path()> data_dir;
};

// Registers both schemes on `context` as secure and CORS-enabled; the context keeps `sources`
// until it goes.
void register_schemes(WebKitWebContext* context, SchemeSources sources);

}  // namespace murlowen::shell
