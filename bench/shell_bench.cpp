// The shell's figures: start to main page loaded, invoke round trips per second from the page,
// events per second delivered to both windows, and the memory of the running program with its
// WebKit processes (proportional set size) at idle. References in the same run: a bare WebKitGTK
// window with the same page (for the start the tests' fixture page, which the shell here loads
// too; for the memory the program's own page) and a fetch from the page (round trips); the events
// have none.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_state.hpp"
#include "commands/command_table.hpp"
#include "reference.hpp"
#include "runtime.hpp"
#include "shell/builtin_config.hpp"
#include "shell/shell.hpp"
#include "shell/uri_schemes.hpp"
#include "support/page_script.hpp"
#include "version.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace murlowen;
using Clock = std::chrono::steady_clock;

// Generous: the figures are taken on machines that may be busy.
constexpr std::chrono::seconds kWait{60};

bool spin_until(const std::function<bool()>& done) {
  return testing::spin_until(done, kWait);
}

// The script's JSON answer, or "error: " and what went wrong (never equal to an expected answer).
std::string run_script(shell::Shell& shell, const std::string& label, const std::string& body) {
  const auto result = testing::run_script(shell, label, body, kWait);
  return result.ok ? result.value : "error: " + result.value;
}

// The fixture page straight from disk, for the bare windows.
std::string fixture_uri() {
  return "file://" +
         (fs::path(MURLOWEN_SOURCE_DIR) / "tests" / "shell" / "fixtures" / "index.html").string();
}

// The reference for the shell's own figures: one WebKitGTK window with no bridge, no schemes and
// no program around it, showing the same fixture page.
class BareWindow {
 public:
  explicit BareWindow(const std::string& uri)
      : window_(gtk_window_new(GTK_WINDOW_TOPLEVEL)), view_(webkit_web_view_new()) {
    gtk_container_add(GTK_CONTAINER(window_), view_);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&BareWindow::on_load_changed), this);
    gtk_widget_show_all(window_);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view_), uri.c_str());
  }
  ~BareWindow() { gtk_widget_destroy(window_); }
  BareWindow(const BareWindow&) = delete;
  BareWindow& operator=(const BareWindow&) = delete;

  bool loaded() const { return loaded_; }

 private:
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    if (event == WEBKIT_LOAD_FINISHED) static_cast<BareWindow*>(self)->loaded_ = true;
  }
  GtkWidget* window_;
  GtkWidget* view_;
  bool loaded_ = false;
};

// The benchmark program started with this argument is the bare window as a program of its own,
// for the memory reference.
constexpr const char* kBareWindowArgument = "--bare-webkit-window";

struct Harness {
  fs::path dir = fs::temp_directory_path() / ("murlowen-bench-" + std::to_string(::getpid()));
  AppState state;
  Runtime runtime{2, 1};
  commands::CommandTable table;
  std::unique_ptr<shell::Shell> shell;

  Harness() {
    table.set_body("dictation_status", [](const commands::Call&) -> commands::Outcome {
      return util::OrderedJson{{"active", false}};
    });
    shell::ShellOptions options;
    options.tray = false;
    options.shortcut = false;
    options.page_root = fs::path(MURLOWEN_SOURCE_DIR) / "tests" / "shell" / "fixtures";
    options.app_data_dir = dir / "app";
    auto created =
        shell::Shell::create(shell::ShellDeps{state, table, runtime, config::Settings{}, {}},
                             options, std::move(shell::build_builtin_config("")).value());
    if (!created) throw std::runtime_error(created.error().message());
    shell = std::move(created).value();
  }
  ~Harness() {
    shell.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  bool loaded() {
    return spin_until(
               [&] { return shell->page_loaded("main") && shell->page_loaded("dictation"); }) &&
           run_script(*shell, "main", "return 1;") == "1" &&
           run_script(*shell, "dictation", "return 1;") == "1";
  }
};

// Ours (both windows created, the main page loaded and the bridge answering), then a bare window
// loading the same page, round by round.
void BM_StartToMainPageLoaded(benchmark::State& st) {
  std::vector<double> ours_ms, bare_ms, ratio;
  for (auto _ : st) {
    const auto start = Clock::now();
    {
      Harness h;
      spin_until([&] { return h.shell->page_loaded("main"); });
      if (run_script(*h.shell, "main", "return await __MURLOWEN__.invoke('plugin:app|version');") !=
          "\"" + std::string(config::kAppVersion) + "\"") {
        st.SkipWithError("the bridge did not answer");
      }
      const double s = std::chrono::duration<double>(Clock::now() - start).count();
      st.SetIterationTime(s);
      ours_ms.push_back(s * 1000);
    }
    const auto bare_start = Clock::now();
    {
      BareWindow bare(fixture_uri());
      if (!spin_until([&] { return bare.loaded(); }))
        st.SkipWithError("the bare window did not load");
      bare_ms.push_back(
          std::chrono::duration<double, std::milli>(Clock::now() - bare_start).count());
    }
    ratio.push_back(ours_ms.back() / bare_ms.back());
  }
  st.counters["ours_ms"] = bench::median(ours_ms);
  st.counters["bare_window_ms"] = bench::median(bare_ms);
  st.counters["ratio"] = bench::median(ratio);
  st.counters["load"] = bench::load_average();
}
BENCHMARK(BM_StartToMainPageLoaded)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_InvokeRoundTrips(benchmark::State& st) {
  Harness h;
  if (!h.loaded()) return st.SkipWithError("pages did not load");
  const int n = static_cast<int>(st.range(0));
  const bool concurrent = st.range(1) != 0;
  // The script that times n calls of `call`, one after another or all in flight at once.
  const auto timed = [&](const std::string& call) {
    return "const n = " + std::to_string(n) + "; const t0 = performance.now();" +
           (concurrent ? "await Promise.all(Array.from({length: n}, () => " + call + "));"
                       : "for (let i = 0; i < n; i++) await " + call + ";") +
           "return performance.now() - t0;";
  };
  // The reference: a fetch of the page itself, WebKit's own round trip from the page to the
  // program's request handler and back, without our bridge's JSON, routing and answer.
  const std::string ours = timed("__MURLOWEN__.invoke('dictation_status')");
  const std::string reference = timed("fetch(location.href).then((r) => r.text())");
  std::vector<double> ours_per_s, fetch_per_s, ratio;
  for (auto _ : st) {
    const double ms = std::stod(run_script(*h.shell, "main", ours));
    st.SetIterationTime(ms / 1000.0);
    ours_per_s.push_back(n / (ms / 1000.0));
    const std::string fetched = run_script(*h.shell, "main", reference);
    if (fetched.rfind("error", 0) == 0) return st.SkipWithError(fetched.c_str());
    fetch_per_s.push_back(n / (std::stod(fetched) / 1000.0));
    ratio.push_back(ours_per_s.back() / fetch_per_s.back());
  }
  st.counters["round_trips_per_s"] = bench::median(ours_per_s);
  st.counters["fetch_per_s"] = bench::median(fetch_per_s);
  st.counters["ratio"] = bench::median(ratio);
  st.counters["load"] = bench::load_average();
}
BENCHMARK(BM_InvokeRoundTrips)
    ->Args({2000, 0})
    ->Args({2000, 1})
    ->ArgNames({"calls", "concurrent"})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void BM_EventsToTwoWindows(benchmark::State& st) {
  Harness h;
  if (!h.loaded()) return st.SkipWithError("pages did not load");
  const int n = static_cast<int>(st.range(0));
  double total_s = 0;
  for (auto _ : st) {
    for (const char* label : {"main", "dictation"})
      run_script(*h.shell, label, "window.received = []; return 1;");
    const auto start = Clock::now();
    std::thread worker([&] {
      for (int i = 0; i < n; ++i) h.shell->app().emit("tick", util::OrderedJson(i));
    });
    const std::string want = std::to_string(n);
    const bool all = spin_until([&] {
      return run_script(*h.shell, "main", "return window.received.length;") == want &&
             run_script(*h.shell, "dictation", "return window.received.length;") == want;
    });
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    worker.join();
    const std::string ordered = "return window.received.every((v, i) => v === i);";
    if (!all || run_script(*h.shell, "main", ordered) != "true" ||
        run_script(*h.shell, "dictation", ordered) != "true") {
      st.SkipWithError("events were lost or reordered");
    }
    total_s += s;
    st.SetIterationTime(s);
  }
  st.counters["events_per_s"] =
      benchmark::Counter(static_cast<double>(n) * static_cast<double>(st.iterations()) / total_s);
}
BENCHMARK(BM_EventsToTwoWindows)
    ->Arg(20000)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// ---- memory of the real program ------------------------------------------------------------

std::vector<pid_t> process_tree(pid_t root) {
  std::vector<pid_t> out{root};
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::ifstream children("/proc/" + std::to_string(out[i]) + "/task/" + std::to_string(out[i]) +
                           "/children");
    pid_t child = 0;
    while (children >> child) out.push_back(child);
  }
  return out;
}

// One field of the process's memory summary ("Pss:", "Pss_File:"), in MiB.
double smaps_mib(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  long kib = 0;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    if (fields >> key >> kib && key == field) return kib / 1024.0;
  }
  return 0;
}

struct IdleMemory {
  double pss_mib = 0;
  double file_pss_mib = 0;  // of it, pages of mapped files: the shared libraries mostly
  int processes = 0;
};

// Starts `argv` with `envp`, lets it sit idle (pages loaded long ago, nothing running), and adds
// up the proportional set size of it and its children before ending it.
std::optional<IdleMemory> idle_memory(std::vector<std::string> argv,
                                      std::vector<std::string> envp) {
  const auto pointers = [](std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
  };
  auto args = pointers(argv);
  auto env = pointers(envp);
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), env.data()) != 0) {
    return std::nullopt;
  }
  std::this_thread::sleep_for(std::chrono::seconds(12));
  IdleMemory memory;
  for (pid_t p : process_tree(pid)) {
    memory.pss_mib += smaps_mib(p, "Pss:");
    memory.file_pss_mib += smaps_mib(p, "Pss_File:");
    ++memory.processes;
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return memory;
}

// The program at idle, then a bare window showing the same page as a program of its own, one
// after the other so that neither shares out the other's library pages.
void BM_IdleMemory(benchmark::State& st) {
  const fs::path home =
      fs::temp_directory_path() / ("murlowen-bench-home-" + std::to_string(::getpid()));
  fs::create_directories(home);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.rfind("HOME=", 0) == 0 || entry.rfind("XDG_DATA_HOME=", 0) == 0) continue;
    env.push_back(entry);
  }
  env.push_back("HOME=" + home.string());
  env.push_back("XDG_DATA_HOME=" + (home / "data").string());
  std::vector<double> ours_mib, bare_mib, ours_file_mib, bare_file_mib, ratio;
  for (auto _ : st) {
    const auto ours = idle_memory({std::string(MURLOWEN_BIN_DIR) + "/murlowen"}, env);
    if (!ours) return st.SkipWithError("cannot start the program");
    const auto bare = idle_memory({"/proc/self/exe", kBareWindowArgument}, env);
    if (!bare) return st.SkipWithError("cannot start the bare window");
    ours_mib.push_back(ours->pss_mib);
    bare_mib.push_back(bare->pss_mib);
    ours_file_mib.push_back(ours->file_pss_mib);
    bare_file_mib.push_back(bare->file_pss_mib);
    ratio.push_back(ours->pss_mib / bare->pss_mib);
    st.counters["processes"] = ours->processes;
    st.counters["bare_window_processes"] = bare->processes;
  }
  st.counters["pss_total_MiB"] = bench::median(ours_mib);
  st.counters["bare_window_pss_MiB"] = bench::median(bare_mib);
  st.counters["file_pss_MiB"] = bench::median(ours_file_mib);
  st.counters["bare_window_file_pss_MiB"] = bench::median(bare_file_mib);
  st.counters["ratio"] = bench::median(ratio);
  st.counters["load"] = bench::load_average();
  std::error_code ec;
  fs::remove_all(home, ec);
}
BENCHMARK(BM_IdleMemory)->Iterations(2)->Unit(benchmark::kSecond);

// The bare window as a program: shows the program's own page, from the same embedded bundle and
// address, until it is ended. It has no bridge, so the page's calls to the back end fail.
int bare_window_main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  shell::register_schemes(webkit_web_context_get_default(),
                          shell::SchemeSources{.page_origin = shell::kPageOrigin,
                                               .page_root = std::nullopt,
                                               .data_dir = [] { return fs::path(); }});
  BareWindow window(std::string(shell::kPageOrigin) + "/");
  gtk_main();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == kBareWindowArgument) return bare_window_main(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
