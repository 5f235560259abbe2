/*
 * Fills in the fixed settings of the two windows and decides where their pages come from: the
 * embedded bundle, or a development server when an address is given. That choice sets page_base,
 * from which page_url forms the address to load, and page_origin, against which is_own_origin
 * compares addresses. Both sides of that comparison are normally produced by origin_of, so they
 * have the same form.
 */
#include "shell/builtin_config.hpp"

#include <glib.h>

#include <memory>

#include "config.hpp"
#include "platform/glib_handles.hpp"

namespace murlowen::shell {

// An unknown label gets the main window's settings rather than an error.
const WindowConfig& BuiltInConfig::window(std::string_view label) const {
  return label == windows[1].label ? windows[1] : windows[0];
}

std::optional<std::string> origin_of(std::string_view uri) {
  const std::string text(uri);
  platform::glib::OwnedError error;
  const platform::glib::Owned<GUri, g_uri_unref> parsed(
      g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, error.out()));
  if (!parsed) return std::nullopt;
  const char* scheme = g_uri_get_scheme(parsed.get());
  const char* host = g_uri_get_host(parsed.get());
  if (scheme == nullptr || host == nullptr || host[0] == '\0') return std::nullopt;
  std::string origin(scheme);
  origin += "://";
  origin += host;
  if (const int port = g_uri_get_port(parsed.get()); port > 0) {
    origin += ':';
    origin += std::to_string(port);
  }
  return origin;
}

std::string BuiltInConfig::page_url(const WindowConfig& window) const {
  if (embedded) return page_base + window.page;
  const std::string_view index = "index.html";
  std::string_view page = window.page;
  if (page.substr(0, index.size()) == index) page.remove_prefix(index.size());
  return page_base + std::string(page);
}

bool BuiltInConfig::is_own_origin(std::string_view uri) const {
  if (uri == "about:blank" || uri == "about:srcdoc") return true;
  const auto origin = origin_of(uri.substr(0, 5) == "blob:" ? uri.substr(5) : uri);
  return origin && *origin == page_origin;
}

util::Result<BuiltInConfig> build_builtin_config(std::string_view dev_url) {
  BuiltInConfig config;
  config.product_name = config::kProductName;
  config.version = config::kAppVersion;
  config.identifier = config::kAppIdentifier;

  WindowConfig& main = config.windows[0];
  main.label = "main";
  main.page = "index.html";
  main.title = config::kProductName;
  main.width = 1280;
  main.height = 860;

  WindowConfig& dictation = config.windows[1];
  dictation.label = "dictation";
  dictation.page = "index.html?dictation";
  dictation.title = "Dictation";
  dictation.width = 280;
  dictation.height = 76;
  dictation.resizable = false;
  dictation.focused = false;
  dictation.visible = false;
  dictation.decorations = false;
  dictation.transparent = true;
  dictation.always_on_top = true;
  dictation.skip_taskbar = true;
  dictation.shadow = false;

  if (dev_url.empty()) {
    config.page_base = std::string(kPageOrigin) + "/";
    config.page_origin = kPageOrigin;
    config.embedded = true;
  } else {
    const auto origin = origin_of(dev_url);
    const bool http = dev_url.substr(0, 7) == "http://" || dev_url.substr(0, 8) == "https://";
    if (!origin || !http) {
      return util::Error("invalid development address: " + std::string(dev_url));
    }
    config.page_origin = *origin;
    config.page_base = std::string(dev_url);
    // page_url appends the page directly, so the base has to end with a slash.
    if (config.page_base.back() != '/') config.page_base += '/';
    config.embedded = false;
  }
  config.permissions = PermissionSet::builtin();
  return config;
}

}  // namespace murlowen::shell
