// The shell's figures: start to main page loaded, invoke round trips per second from the page,
// events per second delivered to both windows, and the memory of the running program with its
// WebKit processes (proportional set size) at idle.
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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_state.hpp"
#include "commands/command_table.hpp"
#include "runtime.hpp"
#include "shell/builtin_config.hpp"
#include "shell/shell.hpp"
#include "support/page_script.hpp"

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

void BM_StartToMainPageLoaded(benchmark::State& st) {
  for (auto _ : st) {
    const auto start = Clock::now();
    Harness h;
    spin_until([&] { return h.shell->page_loaded("main"); });
    if (run_script(*h.shell, "main", "return await __MURLOWEN__.invoke('plugin:app|version');") !=
        "\"0.2.7\"") {
      st.SkipWithError("the bridge did not answer");
    }
    st.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}
BENCHMARK(BM_StartToMainPageLoaded)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_InvokeRoundTrips(benchmark::State& st) {
  Harness h;
  if (!h.loaded()) return st.SkipWithError("pages did not load");
  const int n = static_cast<int>(st.range(0));
  const bool concurrent = st.range(1) != 0;
  const std::string body =
      "const n = " + std::to_string(n) + "; const t0 = performance.now();" +
      (concurrent ? "await Promise.all(Array.from({length: n}, () => "
                    "__MURLOWEN__.invoke('dictation_status')));"
                  : "for (let i = 0; i < n; i++) await __MURLOWEN__.invoke('dictation_status');") +
      "return performance.now() - t0;";
  double total_ms = 0;
  for (auto _ : st) {
    const double ms = std::stod(run_script(*h.shell, "main", body));
    total_ms += ms;
    st.SetIterationTime(ms / 1000.0);
  }
  st.counters["round_trips_per_s"] = benchmark::Counter(
      static_cast<double>(n) * static_cast<double>(st.iterations()) / (total_ms / 1000.0));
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

double pss_mib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  long kib = 0;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    if (fields >> key >> kib && key == "Pss:") return kib / 1024.0;
  }
  return 0;
}

void BM_IdleMemory(benchmark::State& st) {
  const fs::path home =
      fs::temp_directory_path() / ("murlowen-bench-home-" + std::to_string(::getpid()));
  fs::create_directories(home);
  for (auto _ : st) {
    const std::string program = std::string(MURLOWEN_BIN_DIR) + "/murlowen";
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (entry.rfind("HOME=", 0) == 0 || entry.rfind("XDG_DATA_HOME=", 0) == 0) continue;
      env_text.push_back(entry);
    }
    env_text.push_back("HOME=" + home.string());
    env_text.push_back("XDG_DATA_HOME=" + (home / "data").string());
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
      return st.SkipWithError("cannot start the program");
    }
    // Idle: both pages loaded long ago, nothing running.
    std::this_thread::sleep_for(std::chrono::seconds(12));
    double total = 0;
    int processes = 0;
    for (pid_t p : process_tree(pid)) {
      const double mib = pss_mib(p);
      total += mib;
      ++processes;
      st.counters["pss_pid_" + std::to_string(processes)] = mib;
    }
    st.counters["pss_total_MiB"] = total;
    st.counters["processes"] = processes;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  std::error_code ec;
  fs::remove_all(home, ec);
}
BENCHMARK(BM_IdleMemory)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
