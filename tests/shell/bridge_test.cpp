// The page bridge through real WebKit views: command round trips, the shell's own operations and
// their permission set, events from worker threads to both pages, progress channels, navigation.
#include <gtest/gtest.h>

#include <thread>

#include "shell_harness.hpp"
#include "util/json.hpp"
#include "version.hpp"

namespace murlowen::testing {
namespace {

using util::OrderedJson;

// Commands with fixed, predictable answers, so the page's results can be compared as exact text. A
// listed command without a body here, such as start_capture, answers that it is not available in
// this build.
commands::CommandTable test_commands() {
  commands::CommandTable table;
  table.set_body("api_key_status", [](const commands::Call& call) -> commands::Outcome {
    return OrderedJson{{"present", true}, {"source", call.args.text("name")}};
  });
  table.set_body("log_frontend",
                 [](const commands::Call&) -> commands::Outcome { return OrderedJson(nullptr); });
  // An Error returned from a body rejects the page's promise with its message, so invoke_js
  // reports {"err":"Invalid key for A"} for the name A.
  table.set_body("verify_api_key", [](const commands::Call& call) -> commands::Outcome {
    return util::Error("Invalid key for " + call.args.text("name"));
  });
  // Doubling shows that the number reached the body as a number: 21 from the page comes back as
  // 42.
  table.set_body("record_usage", [](const commands::Call& call) -> commands::Outcome {
    return OrderedJson(call.args.u64("durationSec") * 2);
  });
  return table;
}

// A stand-in updater whose download reports progress from a worker thread.
class StreamingPlugin final : public shell::Plugin {
 public:
  // The part of "plugin:updater|download_and_install" before the bar selects this plug-in by its
  // name.
  std::string_view name() const override { return "updater"; }
  void handle(shell::PluginCall call) override {
    // The call moves into the thread's closure because handle returns while the messages are still
    // being sent; the worker then owns it until it has answered.
    workers_.emplace_back([call = std::move(call)] {
      const std::string channel = call.args.value("onEvent", "");
      call.send_channel(channel,
                        OrderedJson{{"event", "Started"}, {"data", {{"contentLength", 50}}}});
      // Chunk lengths run from 0 to 49, so the page can check order by comparing each one with its
      // position.
      for (int i = 0; i < 50; ++i) {
        call.send_channel(channel,
                          OrderedJson{{"event", "Progress"}, {"data", {{"chunkLength", i}}}});
      }
      call.send_channel(channel, OrderedJson{{"event", "Finished"}});
      // The answer goes out last. The page counts its messages as soon as invoke resolves, so
      // answering earlier would make that count depend on timing.
      call.respond(OrderedJson(nullptr));
    });
  }
  // Destroying a std::thread that is still joinable ends the program, so each worker is joined
  // before the vector goes.
  ~StreamingPlugin() override {
    for (auto& w : workers_) w.join();
  }

 private:
  std::vector<std::thread> workers_;
};

// A stand-in opener that records the addresses it was asked to open.
class RecordingOpener final : public shell::Plugin {
 public:
  // Keeps a reference, not a copy: the test reads and clears the same vector, which must outlive
  // the plug-in.
  explicit RecordingOpener(std::vector<std::string>& opened) : opened_(opened) {}
  std::string_view name() const override { return "opener"; }
  void handle(shell::PluginCall call) override {
    opened_.push_back(call.op + " " + call.args.value("url", ""));
    call.respond(OrderedJson(nullptr));
  }

 private:
  std::vector<std::string>& opened_;
};

// The factory also holds only a reference to the vector, which must therefore still exist when the
// harness calls it and for as long as the opener lives.
shell::PluginFactory test_plugins(std::vector<std::string>& opened) {
  return [&opened](AppHandle&) {
    std::vector<std::unique_ptr<shell::Plugin>> out;
    out.push_back(std::make_unique<RecordingOpener>(opened));
    out.push_back(std::make_unique<StreamingPlugin>());
    return out;
  };
}

// The central argument check's own text for a missing "name".
std::string missing_name_error() {
  // Runs the real check on an empty argument object, so the expected text follows the command's
  // spec and is not written out a second time.
  for (const auto& spec : commands::command_specs()) {
    if (std::string_view(spec.name) == "api_key_status") {
      auto checked = commands::check_args(spec, util::Json::object());
      return util::dump_compact(OrderedJson{{"err", checked.error().message()}});
    }
  }
  // Reached only if the command is gone from the specs; the empty text then matches no JSON answer
  // and the case fails.
  return {};
}

// Builds a script that turns both outcomes into a value: {ok: result} or {err: error}. The command
// is quoted as a JSON string, but args is pasted in as JavaScript source, so {name: 'A'} with a
// bare key works.
std::string invoke_js(const std::string& cmd, const std::string& args) {
  return "try { return {ok: await __MURLOWEN__.invoke(" + util::dump_compact(util::Json(cmd)) +
         ", " + args + ")}; } catch (e) { return {err: e}; }";
}

class ShellBridge : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so the tests can assume both checks
  // passed.
  void SetUp() override {
    ASSERT_TRUE(h.ready());
    ASSERT_TRUE(h.wait_loaded());
  }
  // Must stay declared before the harness: the harness's initialiser takes a reference to it, and
  // members are destroyed in reverse order, so the vector goes last.
  std::vector<std::string> opened;
  ShellHarness h{test_commands(), test_plugins(opened)};
};

TEST_F(ShellBridge, CommandsAndShellOperationsAnswerWithTheirResultOrErrorText) {
  struct Case {
    const char* window;
    std::string cmd;
    std::string args;
    std::string expected;  // JSON of {ok: …} or {err: …}
  };
  // The cases cover results with plain and Korean text, null, numbers, a missing argument, an
  // unknown command, one not in this build, and the shell's own operations. The two is_visible
  // cases also show that an operation acts on the calling window: main is shown, dictation is
  // hidden.
  const Case cases[] = {
      {"main", "api_key_status", "{name: 'SONIOX_API_KEY'}",
       R"({"ok":{"present":true,"source":"SONIOX_API_KEY"}})"},
      {"dictation", "api_key_status", "{name: '한국어'}",
       R"({"ok":{"present":true,"source":"한국어"}})"},
      {"main", "log_frontend", "{msg: 'x'}", R"({"ok":null})"},
      {"main", "verify_api_key", "{name: 'A', value: 'b'}", R"({"err":"Invalid key for A"})"},
      {"dictation", "record_usage", "{durationSec: 21}", R"({"ok":42})"},
      {"main", "api_key_status", "{}", missing_name_error()},
      {"main", "no_such_command", "{}", R"({"err":"command no_such_command not found"})"},
      {"main", "start_capture", "{}", R"({"err":"start_capture is not available in this build"})"},
      {"main", "plugin:app|version", "{}", R"({"ok":")" + std::string(config::kAppVersion) + "\"}"},
      {"dictation", "plugin:app|name", "{}", R"({"ok":"Murlowen"})"},
      {"main", "plugin:app|identifier", "{}", R"({"ok":"app.murlowen.desktop"})"},
      {"dictation", "plugin:window|is_visible", "{}", R"({"ok":false})"},
      {"main", "plugin:window|is_visible", "{}", R"({"ok":true})"},
      {"main", "plugin:window|set_size", "{width: -3, height: 10}",
       R"({"err":"invalid args `width` for plugin:window|set_size: expected a positive number"})"},
      {"main", "plugin:sql|load", "{db: 'sqlite:murlowen.db'}",
       R"({"err":"plugin sql is not available"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd + " in " + c.window);
    const ScriptResult r = h.script(c.window, invoke_js(c.cmd, c.args));
    // This only says that the script ran. A command's own error was caught inside the script and
    // is part of the value.
    ASSERT_TRUE(r.ok) << r.value;
    // Compares whole texts, so the order of keys counts too; that is why the bodies build
    // OrderedJson.
    EXPECT_EQ(r.value, c.expected);
  }
}

TEST_F(ShellBridge, OperationsOutsideThePermissionSetAreRefusedInBothWindows) {
  const char* refused[] = {"plugin:window|close",      "plugin:window|set_focus",
                           "plugin:window|set_title",  "plugin:window|minimize",
                           "plugin:opener|open_path",  "plugin:global-shortcut|register",
                           "plugin:fs|read_text_file", "plugin:shell|execute"};
  for (const char* window : {"main", "dictation"}) {
    for (const char* cmd : refused) {
      SCOPED_TRACE(std::string(cmd) + " in " + window);
      const ScriptResult r = h.script(window, invoke_js(cmd, "{}"));
      ASSERT_TRUE(r.ok) << r.value;
      // The value is JSON, so the quotes inside the error arrive escaped: for main the text
      // searched for is window \"main\" with its backslashes. Looking for the refusal itself keeps
      // an argument error from passing as one.
      EXPECT_NE(r.value.find("not allowed in the window \\\"" + std::string(window) + "\\\""),
                std::string::npos)
          << r.value;
    }
  }
  // Closing was among the refused operations, so a living main window shows that it was not
  // carried out behind the error.
  EXPECT_TRUE(h.shell().window("main")->alive());
}

TEST_F(ShellBridge, EventsFromAWorkerThreadReachBothPagesInOrder) {
  constexpr int kEvents = 400;
  // Emits from outside the main thread while this thread runs the loop that lets the pages
  // receive.
  std::thread worker([&] {
    for (int i = 0; i < kEvents; ++i) h.shell().app().emit("tick", OrderedJson(i));
  });
  const std::string check = "return window.received.length;";
  ASSERT_TRUE(spin_until([&] {
    return h.script("main", check).value == std::to_string(kEvents) &&
           h.script("dictation", check).value == std::to_string(kEvents);
  }));
  worker.join();
  // The expression gives the length only when each payload equals its index. One event out of
  // place gives false, which differs from "400".
  const std::string in_order =
      "return window.received.every((v, i) => v === i) && window.received.length;";
  EXPECT_EQ(h.script("main", in_order).value, std::to_string(kEvents));
  EXPECT_EQ(h.script("dictation", in_order).value, std::to_string(kEvents));
}

TEST_F(ShellBridge, APageEmitsToEveryWindowAndUnlistenStops) {
  // The function that listen resolves to is kept on window, because a later script has to call it.
  ASSERT_TRUE(h.script("dictation", R"(
      window.heard = [];
      window.stop = await __MURLOWEN__.listen('prefs_changed', (e) => window.heard.push(e));
      return 1;)")
                  .ok);
  // Main awaits its own listen before it emits, so the sender is also a receiver of the event.
  ASSERT_TRUE(h.script("main", R"(
      window.heard = [];
      await __MURLOWEN__.listen('prefs_changed', (e) => window.heard.push(e));
      await __MURLOWEN__.emit('prefs_changed', {lang: 'ko'});
      return 1;)")
                  .ok);
  const std::string expected = R"([{"event":"prefs_changed","payload":{"lang":"ko"}}])";
  ASSERT_TRUE(
      spin_until([&] { return h.script("dictation", "return window.heard;").value == expected; }));
  EXPECT_TRUE(
      spin_until([&] { return h.script("main", "return window.heard;").value == expected; }));

  ASSERT_TRUE(h.script("dictation", "window.stop(); return 1;").ok);
  ASSERT_TRUE(h.script("main", "await __MURLOWEN__.emit('prefs_changed', 2); return 1;").ok);
  // Waits until the second event has arrived in main before dictation is read, which should still
  // hold only the first.
  ASSERT_TRUE(
      spin_until([&] { return h.script("main", "return window.heard.length;").value == "2"; }));
  EXPECT_EQ(h.script("dictation", "return window.heard.length;").value, "1");
}

TEST_F(ShellBridge, ProgressChannelsDeliverInIndexOrderAndEnd) {
  // From a plug-in on a worker thread: every message, in order, before the call's answer.
  const ScriptResult streamed = h.script("main", R"(
      const got = [];
      const ch = __MURLOWEN__.channel((m) => got.push(m));
      const answer = await __MURLOWEN__.invoke('plugin:updater|download_and_install', {rid: 1, onEvent: ch});
      return {answer, count: got.length, first: got[0], last: got[got.length - 1],
              ordered: got.slice(1, 51).every((m, i) => m.data.chunkLength === i)};)");
  ASSERT_TRUE(streamed.ok) << streamed.value;
  // Started, 50 chunks and Finished make 52 messages. The slice from 1 to 51 leaves out the first
  // and last, so chunk i is compared with length i.
  EXPECT_EQ(streamed.value,
            R"({"answer":null,"count":52,"first":{"event":"Started","data":{"contentLength":50}},)"
            R"("last":{"event":"Finished"},"ordered":true})");

  // Out of order at the page: early messages wait for the gap; nothing after the end.
  const ScriptResult held = h.script("main", R"(
      const got = [];
      const ch = __MURLOWEN__.channel((m) => got.push(m));
      const steps = [];
      __MURLOWEN__._channel(ch.id, 2, 'c'); steps.push(got.join(''));
      __MURLOWEN__._channel(ch.id, 0, 'a'); steps.push(got.join(''));
      __MURLOWEN__._channel(ch.id, 1, 'b'); steps.push(got.join(''));
      __MURLOWEN__._channel(ch.id, 4, 'e');
      __MURLOWEN__._channel(ch.id, 3, {end: true});
      __MURLOWEN__._channel(ch.id, 5, 'f'); steps.push(got.join(''));
      return {steps, json: JSON.stringify({onEvent: ch})};)");
  ASSERT_TRUE(held.ok) << held.value;
  // Index 2 is held, giving "". Index 0 delivers "a", and index 1 releases both b and c, giving
  // "abc". The end at index 3 then drops the waiting e and the later f, so the text stays "abc".
  EXPECT_NE(held.value.find(R"("steps":["","a","abc","abc"])"), std::string::npos) << held.value;
  // In JSON a channel becomes a marked string, which is how a plug-in can read it from onEvent as
  // text.
  EXPECT_NE(held.value.find(R"(__CHANNEL__:)"), std::string::npos) << held.value;
}

TEST_F(ShellBridge, ThePageCannotNavigateAwayFromItsOrigin) {
  // The marker lives in the current document's global object, so a navigation or reload would lose
  // it even if the origin looked the same.
  ASSERT_TRUE(h.script("main", "window.marker = 7; return 1;").ok);
  // Loopback only: nothing would answer there even if the refusal failed.
  for (const char* target : {"http://127.0.0.1:9/", "file:///etc/passwd"}) {
    SCOPED_TRACE(target);
    ASSERT_TRUE(h.script("main", std::string("location.href = '") + target + "'; return 1;").ok);
    // The condition is never true: this runs the loop for the full 300 ms, giving a navigation
    // time to happen before the page is checked.
    spin_until([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(h.script("main", "return [location.origin, window.marker];").value,
              R"(["murlowen://localhost",7])");
  }
  // window.open opens nothing.
  EXPECT_EQ(h.script("main", "return window.open('http://127.0.0.1:9/') === null;").value, "true");
}

TEST_F(ShellBridge, LinksForANewWindowGoToTheSystemHandlerAndOthersStayWithThePage) {
  // Loopback addresses only: a failed rule must not reach any outside host.
  struct Case {
    std::string link;    // attributes of the <a>
    std::string click;   // MouseEvent options
    std::string opened;  // what the opener was asked, or "" for nothing
  };
  // A _blank target, Ctrl or Shift sends http, https and mailto links to the opener. A file
  // address, Alt or the middle button leaves it unasked, even with a _blank target.
  const Case cases[] = {
      {"href='http://127.0.0.1:9/a' target='_blank'", "{}", "open_url http://127.0.0.1:9/a"},
      {"href='https://127.0.0.1:9/b'", "{ctrlKey: true}", "open_url https://127.0.0.1:9/b"},
      {"href='mailto:someone@murlowen.app'", "{shiftKey: true}",
       "open_url mailto:someone@murlowen.app"},
      {"href='file:///etc/passwd' target='_blank'", "{}", ""},
      {"href='http://127.0.0.1:9/c' target='_blank'", "{altKey: true}", ""},
      {"href='http://127.0.0.1:9/d' target='_blank'", "{button: 1}", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link + " " + c.click);
    opened.clear();
    // The click is dispatched on a span inside the link and bubbles, so the rule has to find the
    // enclosing link and not rely on the event's target.
    const ScriptResult r = h.script("main", R"(
        const holder = document.createElement('div');
        holder.innerHTML = "<a )" + c.link + R"(><span>link</span></a>";
        document.body.append(holder);
        const span = holder.querySelector('span');
        // A page handler that lets the click through must not stop the rule.
        span.addEventListener('click', () => {});
        const options = Object.assign({bubbles: true, cancelable: true, composed: true}, )" +
                                                c.click + R"();
        span.dispatchEvent(new MouseEvent('click', options));
        holder.remove();
        await new Promise((r) => setTimeout(r, 50));
        return location.origin;)");
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(r.value, "\"murlowen://localhost\"");
    // An expected address ends the wait as soon as it arrives, within 10 s. Where none is
    // expected, the whole 200 ms must pass before silence counts.
    spin_until([&] { return !opened.empty(); },
               std::chrono::milliseconds(c.opened.empty() ? 200 : 10000));
    EXPECT_EQ(opened.empty() ? "" : opened.front(), c.opened);
  }
  // A click the page has handled itself stays with the page.
  opened.clear();
  ASSERT_TRUE(h.script("main", R"(
      const a = document.createElement('a');
      a.href = 'http://127.0.0.1:9/e'; a.target = '_blank';
      a.addEventListener('click', (e) => e.preventDefault());
      document.body.append(a);
      a.click();
      a.remove();
      return 1;)")
                  .ok);
  // Nothing should arrive, so this wait is meant to run out.
  spin_until([&] { return !opened.empty(); }, std::chrono::milliseconds(200));
  EXPECT_TRUE(opened.empty());
}

}  // namespace
}  // namespace murlowen::testing
