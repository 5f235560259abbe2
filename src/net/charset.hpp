#pragma once
// Reading an answer's body as text.
#include <string>
#include <string_view>

namespace murlowen::net {

// `bytes` decoded by the charset that `content_type` declares (UTF-8 when it declares none or
// one the system does not know), every sequence that cannot be read replaced by U+FFFD.
std::string decode_text(const std::string& bytes, std::string_view content_type);

}  // namespace murlowen::net
