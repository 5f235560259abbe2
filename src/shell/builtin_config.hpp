#pragma once
// The configuration built into the program: identity, the two windows and their pages, where
// the pages come from, the asset scope and the permission set. Built once at start, read-only
// afterwards.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "shell/permissions.hpp"
#include "util/result.hpp"

namespace murlowen::shell {

struct WindowConfig {
  std::string label;
  std::string page;  // relative to the page base: "index.html" or "index.html?dictation"
  std::string title;
  int width = 0;  // logical pixels
  int height = 0;
  bool resizable = true;
  bool focused = true;
  bool visible = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool shadow = true;
};

struct BuiltInConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::array<WindowConfig, 2> windows;  // "main", then "dictation"
  // Where the pages come from: the embedded bundle under the custom scheme, or a development
  // server. `page_origin` is the only origin the bridge answers and the views may show.
  std::string page_base;    // ends with "/"
  std::string page_origin;  // scheme://host[:port]
  bool embedded = true;
  std::string asset_scope = "$APPDATA/audio/**";
  PermissionSet permissions;

  const WindowConfig& window(std::string_view label) const;
  // The address a window loads: the page under the bundle's origin, or the development server's
  // root (with the page's query) in development builds.
  std::string page_url(const WindowConfig& window) const;
  // True when `uri` belongs to the pages' own origin (or is an empty frame of one).
  bool is_own_origin(std::string_view uri) const;
};

// The custom scheme that serves the embedded front end.
inline constexpr const char* kPageScheme = "murlowen";
inline constexpr const char* kPageOrigin = "murlowen://localhost";

// Builds the configuration; `dev_url` (empty for the embedded front end) must be an http(s)
// address on the loopback interface.
util::Result<BuiltInConfig> build_builtin_config(std::string_view dev_url);

// scheme://host[:port] of an absolute http(s) or custom-scheme address, or nothing.
std::optional<std::string> origin_of(std::string_view uri);

}  // namespace murlowen::shell
