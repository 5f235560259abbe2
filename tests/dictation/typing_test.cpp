// Typing into the focused window: the chunking, the keysym of each character, and the XTEST
// typer against a real GTK text field on a private X server, with Shift held or Caps Lock on.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include "desktop_input/key_slots.hpp"
#include "desktop_input/unicode_keysym.hpp"
#include "desktop_input/xtest_typer.hpp"
#include "dictation_hotkey/inject.hpp"
#include "support/text_entry.hpp"
#include "support/x_session.hpp"
#include "support_paths.hpp"
#include "util/text.hpp"

namespace murlowen::dictation_hotkey::inject::imp {
namespace {

using testing::PrivateX;

// A typer that records the chunks it is given and may fail at one of them.
class RecordingTyper final : public KeyTyper {
 public:
  // Keeps a reference to the caller's list, so the chunks can still be read once the typer is
  // gone. fail_at is the number of chunks recorded before the failure: 1 fails on the second call,
  // and -1 matches no size.
  RecordingTyper(std::vector<std::u32string>& chunks, int fail_at)
      : chunks_(chunks), fail_at_(fail_at) {}
  util::Result<void> type(std::u32string_view chars) override {
    if (static_cast<int>(chunks_.size()) == fail_at_) return util::Error("typing broke");
    chunks_.emplace_back(chars);
    return {};
  }

 private:
  std::vector<std::u32string>& chunks_;
  int fail_at_;
};

TEST(InjectText, ChunksOfTwentyCharactersInOrder) {
  std::vector<std::u32string> chunks;
  int opened = 0;
  const auto opener = [&](int fail_at) -> TyperOpener {
    // fail_at is copied because the parameter is gone once this opener has been returned; chunks
    // and opened are shared with the test.
    return [&, fail_at]() -> util::Result<std::unique_ptr<KeyTyper>> {
      ++opened;
      return std::unique_ptr<KeyTyper>(new RecordingTyper(chunks, fail_at));
    };
  };

  // Counted in code points, 20 + 20 + 5. The emoji is the twentieth character and takes four bytes
  // in UTF-8, so splitting by bytes would give other chunks.
  const std::string text45 =
      "abcdefghijklmnopqrs😀"
      "안녕하세요 반갑습니다 ÜÄÉÑ hi!"
      "12345";
  ASSERT_EQ(util::char_count(text45), 45u);
  ASSERT_TRUE(inject_text(text45, opener(-1)).ok());
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0], U"abcdefghijklmnopqrs😀");
  EXPECT_EQ(chunks[1], U"안녕하세요 반갑습니다 ÜÄÉÑ hi!");
  EXPECT_EQ(chunks[2], U"12345");

  chunks.clear();
  opened = 0;
  EXPECT_TRUE(inject_text("", opener(-1)).ok());
  EXPECT_EQ(opened, 0) << "an empty text needs no typer";

  // The list is empty again, which fail_at relies on: the first chunk is recorded, the second
  // fails and the third is never tried.
  const auto failed = inject_text(text45, opener(1));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "typing broke");
  EXPECT_EQ(chunks.size(), 1u) << "nothing after the failing chunk";

  const auto no_typer = inject_text(
      "x", [] { return util::Result<std::unique_ptr<KeyTyper>>(util::Error("no X display")); });
  ASSERT_FALSE(no_typer.ok());
  EXPECT_EQ(no_typer.error().message(), "no X display");
}

TEST(KeysymFor, LatinOneAsItselfOthersAsUnicodeKeysyms) {
  // Latin-1 characters have their own code as keysym (Ü is 0xDC). Above that it is 0x1000000 plus
  // the code point, so 한, U+D55C, gives 0x100D55C. Newline and tab map to keys; the other control
  // characters listed give nullopt.
  const struct {
    char32_t ch;
    std::optional<std::uint32_t> keysym;
  } cases[] = {
      {U'a', XK_a},
      {U'Z', XK_Z},
      {U' ', XK_space},
      {U'Ü', XK_Udiaeresis},
      {U'ñ', XK_ntilde},
      {U'\u00A0', XK_nobreakspace},
      {U'한', 0x100D55C},
      {U'😀', 0x101F600},
      {U'€', 0x10020AC},
      {U'\n', XK_Return},
      {U'\t', XK_Tab},
      {U'\r', std::nullopt},
      {U'\b', std::nullopt},
      {U'\x7f', std::nullopt},
      {U'\x85', std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::keysym_for(c.ch), c.keysym) << static_cast<std::uint32_t>(c.ch);
  }
}

TEST(KeySlots, ReusesAKeysymsKeycodeAndOtherwiseTheOneTypedLongestAgo) {
  using Clock = platform::KeySlots::Clock;
  platform::KeySlots slots({30, 10, 20});
  EXPECT_EQ(slots.oldest({}), 10) << "never typed, lowest first";
  slots.assign(10, 'a');
  slots.typed(10, Clock::now());
  EXPECT_EQ(slots.holding('a'), 10);
  EXPECT_EQ(slots.holding('b'), std::nullopt);
  // 20 has never been typed and so goes before 10, which has. The argument of oldest lists
  // keycodes to leave out, which is why {20} then gives 30.
  EXPECT_EQ(slots.oldest({}), 20);
  EXPECT_EQ(slots.oldest({20}), 30);
  slots.assign(20, 'b');
  // Times a second apart fix the order 10, 20, 30 whatever the clock's resolution.
  slots.typed(20, Clock::now() + std::chrono::seconds(1));
  slots.assign(30, 'c');
  slots.typed(30, Clock::now() + std::chrono::seconds(2));
  EXPECT_EQ(slots.oldest({}), 10) << "typed longest ago";
  EXPECT_EQ(slots.oldest({10, 20, 30}), std::nullopt);
  // A keycode holds one keysym at a time: giving 10 to 'd' means that 'a' is no longer found.
  slots.assign(10, 'd');
  EXPECT_EQ(slots.holding('a'), std::nullopt);
  EXPECT_EQ(slots.assigned(), (std::vector<std::uint8_t>{10, 20, 30}));
}

struct TypingFixture : ::testing::Test {
  PrivateX x;
  std::unique_ptr<testing::TextEntry> entry;

  void SetUp() override {
    entry = std::make_unique<testing::TextEntry>(testing::bin_dir(), x.name());
  }

  util::Result<void> type(const std::string& text) {
    return inject_text(text, [&] { return platform::open_xtest_typer({x.name()}); });
  }
};

// The thumb with a skin tone is two code points, typed one after the other.
const char* const kTexts[] = {
    "안녕하세요 반갑습니다",
    "emoji 😀👍🏽 done",
    "ÜÄÉÑ üäéñ",
    // 45 characters: chunks of 20, 20 and 5
    "Meeting notes: 회의는 3시에 시작합니다. ÜÄÉÑ okay 😀!!!!",
    "tab\there\nnext line",
    // more different characters than the keymap has spare keycodes
    "가나다라마바사아자차카타파하거너더러머버서어저처커터퍼허고노도로모보소오조초코토포호 "
    "ÀÁÂÃÄÅÆÇÈÉÊËÌÍÎÏÐÑÒÓÔÕÖØÙÚÛÜÝÞß",
};

TEST_F(TypingFixture, TypesEveryTextExactlyAndPutsTheKeymapBack) {
  const auto keymap_before = x.keymap();
  for (const char* text : kTexts) {
    entry->clear();
    ASSERT_TRUE(type(text).ok()) << text;
    EXPECT_EQ(entry->wait_for_text(text), text);
  }
  // Characters without a key are typed by binding spare keycodes to them; those bindings must be
  // gone after the last text.
  EXPECT_EQ(x.keymap(), keymap_before);
}

TEST_F(TypingFixture, HeldShiftChangesNothing) {
  const KeyCode shift = x.keycode_of(XK_Shift_L);
  const std::string text = "lower UPPER 안녕 ÜÄÉÑ üäéñ 😀 1234567890 ,./;'[]";
  // Shift stays down during the whole typing. If it took effect, "lower" would arrive as "LOWER"
  // and the digits as the signs above them.
  x.key(shift, true);
  ASSERT_TRUE(type(text).ok());
  x.key(shift, false);
  EXPECT_EQ(entry->wait_for_text(text), text);
}

TEST_F(TypingFixture, CapsLockChangesNothingAndStaysOn) {
  x.set_caps_lock(true);
  ASSERT_TRUE(x.caps_lock());
  const std::string text = "lower UPPER üäéñ ÜÄÉÑ 안녕";
  ASSERT_TRUE(type(text).ok());
  EXPECT_EQ(entry->wait_for_text(text), text);
  EXPECT_TRUE(x.caps_lock());
  x.set_caps_lock(false);
  // With the lock off, the typer must not turn it on either. The field is not cleared, so the new
  // text follows the first.
  ASSERT_TRUE(type("off").ok());
  EXPECT_EQ(entry->wait_for_text(text + "off"), text + "off");
  EXPECT_FALSE(x.caps_lock());
}

// Text typed while the user still holds Ctrl, Alt or Super (pressed through XTEST, as
// `xdotool keydown` does) must arrive as text, not as shortcuts; the held keys are released for
// the typing and none is left logically down afterwards.
void expect_held_modifiers_change_nothing(testing::XSession& x, testing::TextEntry& entry) {
  // The last case holds the right Control, so that key of the pair has to be released as well as
  // the left.
  const struct {
    const char* name;
    std::vector<KeySym> held;
  } cases[] = {
      {"Ctrl", {XK_Control_L}},
      {"Alt", {XK_Alt_L}},
      {"Super", {XK_Super_L}},
      {"Ctrl+Alt", {XK_Control_L, XK_Alt_L}},
      {"Shift+Ctrl", {XK_Shift_L, XK_Control_R}},
  };
  // XQueryKeymap fills 32 bytes with one bit per keycode: keycode 37 is byte 4, bit 5.
  const auto logically_down = [&](KeyCode code) {
    char keys[32] = {};
    XQueryKeymap(x.display(), keys);
    return (keys[code / 8] & (1 << (code % 8))) != 0;
  };
  const std::string text = "abc 가나 xyz";
  for (const auto& c : cases) {
    entry.clear();
    std::vector<KeyCode> codes;
    for (KeySym sym : c.held) codes.push_back(x.keycode_of(sym));
    for (KeyCode code : codes) x.key(code, true);
    // Without this, a press that never took effect would let the case pass for nothing.
    ASSERT_TRUE(logically_down(codes.front())) << c.name;
    ASSERT_TRUE(inject_text(text, [&] { return platform::open_xtest_typer({x.name()}); }).ok())
        << c.name;
    EXPECT_EQ(entry.wait_for_text(text), text) << c.name;
    // Looked at before the test lets go of the keys, so a key that is up here was released for the
    // typing and not pressed again.
    for (KeyCode code : codes) EXPECT_FALSE(logically_down(code)) << c.name;
    // The user lets go afterwards: nothing changes.
    for (KeyCode code : codes) x.key(code, false);
    for (KeyCode code : codes) EXPECT_FALSE(logically_down(code)) << c.name;
  }
}

TEST_F(TypingFixture, HeldModifiersNeitherFireShortcutsNorStayDown) {
  expect_held_modifiers_change_nothing(x, *entry);
}

// The same under a window manager, whose own key bindings must not fire either.
TEST(TypingUnderOpenbox, HeldModifiersNeitherFireShortcutsNorStayDown) {
  testing::XSession x(true);
  ASSERT_TRUE(x.ready());
  testing::TextEntry entry(testing::bin_dir(), x.name());
  expect_held_modifiers_change_nothing(x, entry);
}

TEST(XTestTyper, ClearErrorsWhenItCannotType) {
  EXPECT_EQ(platform::open_xtest_typer({":65000"}).error().message(),
            "cannot connect to X display :65000");

  PrivateX x;
  XSetInputFocus(x.display(), None, RevertToNone, CurrentTime);
  // Xlib buffers requests and the typer uses a connection of its own; without the sync it could
  // still find the old focus.
  XSync(x.display(), False);
  EXPECT_EQ(platform::open_xtest_typer({x.name()}).error().message(),
            "no window has the keyboard focus");

  // The focus has to be given back first, or the previous error would hide this one. Binding the
  // unbound keycodes then leaves none to type with.
  XSetInputFocus(x.display(), PointerRoot, RevertToNone, CurrentTime);
  for (KeyCode code : x.unbound_keycodes()) x.bind(code, XK_question);
  EXPECT_EQ(platform::open_xtest_typer({x.name()}).error().message(),
            "no spare keycode to type with: every key of the keymap is bound");
}

}  // namespace
}  // namespace murlowen::dictation_hotkey::inject::imp
