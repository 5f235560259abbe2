/*
 * Turns a request path into the bytes and content type of one front-end file. The path is
 * percent-decoded, stripped of leading slashes and normalized before the source is chosen, so the
 * folder and the embedded bundle are asked for the same relative name. A failure at any step comes
 * back as the same "not found" error.
 */
#include "shell/page_source.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <cctype>

#include "platform/glib_handles.hpp"
#include "shell/asset_scope.hpp"

extern "C" GResource* murlowen_frontend_get_resource(void);

namespace murlowen::shell {
std::string page_content_type(std::string_view path) {
  // A dot in a folder name counts too: "v1.2/readme" yields "2/readme", which matches nothing
  // below and gets the default type.
  const auto dot = path.rfind('.');
  std::string ext = dot == std::string_view::npos ? "" : std::string(path.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ext == "html" || ext == "htm") return "text/html; charset=utf-8";
  if (ext == "js" || ext == "mjs") return "text/javascript; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "json" || ext == "map") return "application/json";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "webp") return "image/webp";
  if (ext == "ico") return "image/x-icon";
  if (ext == "woff2") return "font/woff2";
  if (ext == "woff") return "font/woff";
  if (ext == "ttf") return "font/ttf";
  if (ext == "otf") return "font/otf";
  if (ext == "wasm") return "application/wasm";
  if (ext == "txt") return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

util::Result<Page> load_page(std::string_view path,
                             const std::optional<std::filesystem::path>& root) {
  const auto decoded = asset::percent_decode(path);
  if (!decoded) return util::Error("not found");
  std::string relative = *decoded;
  while (!relative.empty() && relative.front() == '/') relative.erase(0, 1);
  if (relative.empty()) relative = "index.html";
  const std::filesystem::path normal = std::filesystem::path(relative).lexically_normal();
  // Normalizing has already folded the inner dots, so "a/../../x" arrives as "../x" and is refused
  // by its first component, while "a/../x" passes as "x".
  if (normal.empty() || normal.is_absolute() || *normal.begin() == "..") {
    return util::Error("not found");
  }
  const std::string name = normal.generic_string();

  Page page;
  page.content_type = page_content_type(name);
  if (root) {
    std::error_code ec;
    const auto base = std::filesystem::canonical(*root, ec);
    const auto file = std::filesystem::canonical(*root / normal, ec);
    // Both paths are canonical, so a symbolic link that leads out of the folder is refused as
    // well. The added slash keeps the root "/srv/web" from matching a sibling such as
    // "/srv/web2/x".
    if (ec || file.string().rfind(base.string() + "/", 0) != 0) return util::Error("not found");
    gchar* contents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(file.c_str(), &contents, &length, nullptr)) {
      return util::Error("not found");
    }
    // The new GBytes takes over the buffer, so contents must not be freed here.
    page.data = platform::glib::Bytes(g_bytes_new_take(contents, length));
    return page;
  }
  const std::string resource_path = "/app/murlowen/frontend/" + name;
  GBytes* bytes = g_resource_lookup_data(murlowen_frontend_get_resource(), resource_path.c_str(),
                                         G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (bytes == nullptr) return util::Error("not found");
  page.data = platform::glib::Bytes(bytes);
  return page;
}

}  // namespace murlowen::shell
