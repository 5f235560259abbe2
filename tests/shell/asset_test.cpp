// The asset protocol: which paths are served (only regular files under $APPDATA/audio, opened
// without following a link), and byte ranges, both as rules and through a real page's fetch.
#include <gtest/gtest.h>

#include <filesystem>

#include "shell/asset_scope.hpp"
#include "shell_harness.hpp"

namespace murlowen::testing {
namespace {

namespace fs = std::filesystem;
using shell::asset::Lookup;

// With no characters exempted, "/" is escaped too: "/a b" becomes "%2Fa%20b". Dots stay as they
// are, so cases that need "%2e" spell it out by hand.
std::string encode(const std::string& path) {
  gchar* escaped = g_uri_escape_string(path.c_str(), nullptr, FALSE);
  std::string out = escaped;
  g_free(escaped);
  return out;
}

// The paths are built from one another in the order of declaration, so dir must stay first. The
// secret lies two levels above the audio folder, which is where "/../../secret.txt" leads.
struct Tree {
  TempDir dir;
  fs::path audio = dir.path() / "app" / "audio";
  fs::path file = audio / "1700000000000" / "sys.opus";
  fs::path secret = dir.path() / "secret.txt";
  Tree() {
    fs::create_directories(file.parent_path());
    std::string bytes;
    // The value tells the offset within a run of 251 bytes: offset 990 holds 990 - 3 * 251 = 237.
    for (int i = 0; i < 1000; ++i) bytes.push_back(static_cast<char>(i % 251));
    write_file(file, bytes);
    write_file(secret, "secret");
    fs::create_symlink(secret, audio / "link.opus");
    fs::create_symlink(file, audio / "inside-link.opus");
  }
};

TEST(AssetScope, ServesOnlyRegularFilesInsideTheAudioTree) {
  Tree t;
  const std::string audio = t.audio.string();
  struct Case {
    std::string encoded;
    Lookup::Status status;
  };
  // The path is judged after decoding and after resolving "..", so a detour that ends inside the
  // tree is served. A NUL byte, a broken escape, a relative path and the tree's root are refused.
  // NotFound is kept for paths inside the tree that are no regular file, be it a folder or
  // nothing.
  const Case cases[] = {
      {encode(t.file.string()), Lookup::Status::Ok},
      {encode(audio + "/1700000000000/../1700000000000/sys.opus"), Lookup::Status::Ok},
      // No link is followed, even one that stays inside the tree.
      {encode(audio + "/inside-link.opus"), Lookup::Status::Refused},
      {encode(audio + "/../../secret.txt"), Lookup::Status::Refused},
      {encode(audio) + "%2F%2e%2e%2F%2e%2e%2Fsecret.txt", Lookup::Status::Refused},
      {encode(audio) + "/%2E%2E/%2E%2E/secret.txt", Lookup::Status::Refused},
      {encode(audio + "/link.opus"), Lookup::Status::Refused},
      {encode(t.secret.string()), Lookup::Status::Refused},
      {"secret.txt", Lookup::Status::Refused},
      {encode(audio) + "%2Fsys.opus%00.txt", Lookup::Status::Refused},
      {encode(audio) + "%2Fbad%zz", Lookup::Status::Refused},
      {encode(audio + "/1700000000000"), Lookup::Status::NotFound},
      {encode(audio + "/missing.opus"), Lookup::Status::NotFound},
      {encode(audio), Lookup::Status::Refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoded);
    const Lookup lookup = shell::asset::open_asset(c.encoded, t.audio);
    EXPECT_EQ(lookup.status, c.status) << lookup.reason;
  }
  // A sibling folder whose name merely starts like the tree's is outside it.
  fs::create_directories(t.dir.path() / "app" / "audio-other");
  write_file(t.dir.path() / "app" / "audio-other" / "x.opus", "x");
  // The file exists, so the refusal comes from its place. Comparing the paths as plain text would
  // let it in, as "audio-other" begins with "audio".
  EXPECT_EQ(shell::asset::open_asset(
                encode((t.dir.path() / "app" / "audio-other" / "x.opus").string()), t.audio)
                .status,
            Lookup::Status::Refused);
}

TEST(AssetScope, RangeHeaders) {
  using Kind = shell::asset::RangeRequest::Kind;
  struct Case {
    std::optional<std::string> header;
    Kind kind;
    // Both ends are inclusive, and they are compared only for Partial.
    std::uint64_t first, last;
  };
  // For 1000 bytes the last valid offset is 999. An end beyond it is cut back, "-10" means the
  // last ten bytes (990 to 999), and "-5000" takes them all but still counts as Partial. A start
  // at 1000 or a suffix of 0 selects nothing and is Unsatisfiable. Reversed, multiple, malformed
  // or foreign-unit ranges are ignored and give Whole.
  const Case cases[] = {
      {std::nullopt, Kind::Whole, 0, 0},          {"bytes=0-99", Kind::Partial, 0, 99},
      {"bytes=990-", Kind::Partial, 990, 999},    {"bytes=900-5000", Kind::Partial, 900, 999},
      {"bytes=-10", Kind::Partial, 990, 999},     {"bytes=-5000", Kind::Partial, 0, 999},
      {"bytes=1000-", Kind::Unsatisfiable, 0, 0}, {"bytes=-0", Kind::Unsatisfiable, 0, 0},
      {"bytes=5-1", Kind::Whole, 0, 0},           {"bytes=0-1,5-6", Kind::Whole, 0, 0},
      {"items=0-1", Kind::Whole, 0, 0},           {"bytes=x-", Kind::Whole, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header.value_or("(none)"));
    const auto r = shell::asset::parse_range(
        c.header ? std::optional<std::string_view>(*c.header) : std::nullopt, 1000);
    EXPECT_EQ(r.kind, c.kind);
    if (c.kind == Kind::Partial) {
      EXPECT_EQ(r.range.first, c.first);
      EXPECT_EQ(r.range.last, c.last);
    }
  }
}

TEST(AssetProtocol, APageReadsRecordingsWithRangesAndIsRefusedOutsideTheTree) {
  ShellHarness h;
  ASSERT_TRUE(h.ready());
  ASSERT_TRUE(h.wait_loaded());
  const fs::path audio = h.app_data_dir() / "audio";
  const fs::path file = audio / "1700000000000" / "mic.opus";
  fs::create_directories(file.parent_path());
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes.push_back(static_cast<char>(i % 251));
  write_file(file, bytes);
  write_file(h.data_home() / "secret.txt", "secret");
  fs::create_symlink(h.data_home() / "secret.txt", audio / "link.opus");

  // The result lists status, body length, first byte, Content-Range and Content-Type. An empty
  // range is falsy in JavaScript, so no Range header is sent for it.
  const std::string fetch = R"(
      const get = async (url, range) => {
        const r = await fetch(url, range ? {headers: {Range: range}} : {});
        const b = new Uint8Array(await r.arrayBuffer());
        return [r.status, b.length, b[0] ?? null, r.headers.get('Content-Range'), r.headers.get('Content-Type')];
      };)";
  struct Case {
    std::string url_js;  // a JavaScript expression for the address
    std::string range;
    std::string expected;
  };
  // A JSON string is also a valid JavaScript literal, so the path needs no quoting of its own.
  const std::string src =
      "__MURLOWEN__.convertFileSrc(" + util::dump_compact(util::Json(file.string())) + ")";
  // The opening quote is closed by the case that uses it. This address bypasses convertFileSrc,
  // and since its slashes are escaped as well, the page's URL parser sees a single segment and
  // does not resolve the dots itself.
  const std::string raw = "'murlowen-asset://localhost/" + encode(audio.string());
  // The first byte proves that the right part was sent: 100 for offset 100, 237 for offset 990. A
  // range past the end gets 416 with the full size in Content-Range. The three refused addresses
  // get the same 403 answer, whichever way they try to leave the tree.
  const Case cases[] = {
      {src, "", R"([200,1000,0,null,"audio/ogg"])"},
      {src, "bytes=100-199", R"([206,100,100,"bytes 100-199/1000","audio/ogg"])"},
      {src, "bytes=990-", R"([206,10,237,"bytes 990-999/1000","audio/ogg"])"},
      {src, "bytes=5000-", R"([416,21,114,"bytes */1000","text/plain; charset=utf-8"])"},
      {"__MURLOWEN__.convertFileSrc(" +
           util::dump_compact(util::Json(audio.string() + "/../../secret.txt")) + ")",
       "", R"([403,39,97,null,"text/plain; charset=utf-8"])"},
      {raw + "%2F%2e%2e%2F%2e%2e%2Fsecret.txt'", "",
       R"([403,39,97,null,"text/plain; charset=utf-8"])"},
      {"__MURLOWEN__.convertFileSrc(" +
           util::dump_compact(util::Json((audio / "link.opus").string())) + ")",
       "", R"([403,39,97,null,"text/plain; charset=utf-8"])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url_js + " " + c.range);
    const ScriptResult r = h.script("main", fetch + "return await get(" + c.url_js + ", " +
                                                util::dump_compact(util::Json(c.range)) + ");");
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(r.value, c.expected);
  }
}

}  // namespace
}  // namespace murlowen::testing
