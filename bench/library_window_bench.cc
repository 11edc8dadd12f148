// A large library in the real window, measured from outside: the CPU the
// idle window uses (the application and every process under it, the web
// view's included) against a library of one job in the same run, how fast
// library_snapshot answers through the page with and without "since", and how
// fast the window's commands answer while reports and the support chat wait
// on a product API and analytics service that accept and never answer.
//
// The idle figures count every thread of every process in the tree (the
// page-inbox and command-trace hooks run in both libraries alike).
//
// Needs a test-hooks build and a display and session bus:
//   xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session --
//     build/<dir>/bench/library_window_bench [--idle-seconds N] [--settle-seconds N]
//       [--samples N] [--jobs N] [--folders N]
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/models.h"
#include "tests/support/app_process.h"
#include "tests/app/library_seed.h"
#include "tests/support/silent_listener.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app_test::AppProcess;
using app_test::Home;
using Json = nlohmann::json;

struct Options {
  int idle_seconds = 20;
  int settle_seconds = 5;
  int samples = 30;
  int jobs = 2000;
  int folders = 500;
};

// ---- CPU time of a process tree, from /proc ---------------------------------

// The fields after the command name of a /proc stat line (the name may hold
// spaces and parentheses, so it is cut at the last ')').
struct Stat {
  std::string name;
  std::vector<std::string> fields;  // fields[0] is the state (field 3)
};

std::optional<Stat> read_stat(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  const auto open = line.find('(');
  const auto close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  Stat stat{line.substr(open + 1, close - open - 1), {}};
  std::istringstream rest(line.substr(close + 1));
  for (std::string field; rest >> field;) stat.fields.push_back(field);
  if (stat.fields.size() < 13) return std::nullopt;
  return stat;
}

// utime + stime (fields 14 and 15) in clock ticks.
long long ticks(const Stat& stat) {
  return std::stoll(stat.fields[11]) + std::stoll(stat.fields[12]);
}

// `root` and every process under it (the web view's processes, the sandbox's).
std::vector<pid_t> process_tree(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    if (auto stat = read_stat(entry.path() / "stat")) {
      children.emplace(static_cast<pid_t>(std::stoi(stat->fields[1])),
                       static_cast<pid_t>(std::stoi(name)));
    }
  }
  std::vector<pid_t> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    auto [first, last] = children.equal_range(tree[i]);
    for (auto it = first; it != last; ++it) tree.push_back(it->second);
  }
  return tree;
}

// Ticks of every process in the tree and of every live thread, by name.
struct Sample {
  std::chrono::steady_clock::time_point at;
  std::map<pid_t, std::pair<std::string, long long>> processes;
  std::map<std::pair<pid_t, pid_t>, std::pair<std::string, long long>> threads;
};

Sample sample(pid_t root) {
  Sample taken{std::chrono::steady_clock::now(), {}, {}};
  for (pid_t pid : process_tree(root)) {
    const fs::path dir = fs::path("/proc") / std::to_string(pid);
    auto stat = read_stat(dir / "stat");
    if (!stat) continue;
    taken.processes[pid] = {stat->name, ticks(*stat)};
    std::error_code error;
    for (const auto& task : fs::directory_iterator(dir / "task", error)) {
      if (auto thread = read_stat(task.path() / "stat")) {
        const auto tid = static_cast<pid_t>(std::stoi(task.path().filename().string()));
        taken.threads[{pid, tid}] = {thread->name, ticks(*thread)};
      }
    }
  }
  return taken;
}

double tick_seconds(long long count) {
  return static_cast<double>(count) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct Idle {
  double cores = 0;
  std::vector<std::pair<std::string, double>> processes;  // name (pid), cores
  std::vector<std::pair<std::string, double>> threads;    // busiest first
};

// Cores the tree used between two samples; a process or thread that came
// after the first sample counts from zero.
Idle idle_between(const Sample& before, const Sample& after) {
  const double seconds = std::chrono::duration<double>(after.at - before.at).count();
  Idle idle;
  long long total = 0;
  for (const auto& [pid, named] : after.processes) {
    const auto was = before.processes.find(pid);
    const long long used = named.second - (was == before.processes.end() ? 0 : was->second.second);
    total += used;
    idle.processes.push_back(
        {named.first + " (" + std::to_string(pid) + ")", tick_seconds(used) / seconds});
    long long by_threads = 0;
    for (const auto& [ids, thread] : after.threads) {
      if (ids.first != pid) continue;
      const auto had = before.threads.find(ids);
      const long long spent =
          thread.second - (had == before.threads.end() ? 0 : had->second.second);
      by_threads += spent;
      if (spent > 0) {
        idle.threads.push_back(
            {named.first + " / " + thread.first + " (" + std::to_string(ids.second) + ")",
             tick_seconds(spent) / seconds});
      }
    }
    // Threads that ended within the window (the library's scans) leave their
    // time only in the process's count.
    if (used - by_threads > 0) {
      idle.threads.push_back(
          {named.first + " / (ended threads)", tick_seconds(used - by_threads) / seconds});
    }
  }
  idle.cores = tick_seconds(total) / seconds;
  std::ranges::sort(idle.threads, [](const auto& a, const auto& b) { return a.second > b.second; });
  return idle;
}

// ---- the application with a seeded library -----------------------------------

// Answers once the whole library has loaded: the folders (which come with
// the output folder's scan) are drawn and, at the end of the list, the last
// clip; the list is then put back at its top.
constexpr const char* kShown = R"JS(
  const tile = (path) => document.querySelector(`[data-entry="artifact:${CSS.escape(path)}"]`);
  const folder = await until(() => document.querySelector('[data-entry^="folder:"]'));
  if (!folder) return {error: 'no folder showed'};
  const list = folder.closest('.overflow-y-auto');
  if (!list) return {error: 'no scrolling list'};
  const last = await until(() => {
    list.scrollTop = list.scrollHeight;
    return tile(LAST);
  });
  if (!last) return {error: 'the last clip never showed'};
  list.scrollTop = 0;
  return {drawn: document.querySelectorAll('[data-entry]').length};
)JS";

// Times library_snapshot through the page as the polling asks for it: whole,
// and with the version held.
constexpr const char* kSnapshotTimes = R"JS(
  // As `call` does, with the time to the whole text and the parse apart.
  const timed = async (args) => {
    const started = performance.now();
    const response = await fetch('/__ipc/library_snapshot', {method: 'POST', body: JSON.stringify(args)});
    const text = await response.text();
    const received = performance.now();
    if (response.status !== 200) throw new Error('library_snapshot: ' + text);
    const answer = JSON.parse(text);
    const done = performance.now();
    return {ms: done - started, textMs: received - started, parseMs: done - received, bytes: text.length, answer};
  };
  const first = (await timed({since: ''})).answer;
  if (!first.version || !first.snapshot) return {error: 'no versioned snapshot'};
  const whole = [], wholeText = [], wholeParse = [], since = [];
  let unchanged = 0, bytes = 0;
  for (let i = 0; i < SAMPLES; i++) {
    const big = await timed({});
    whole.push(big.ms);
    wholeText.push(big.textMs);
    wholeParse.push(big.parseMs);
    bytes = big.bytes;
    const small = await timed({since: first.version});
    since.push(small.ms);
    if (small.answer.unchanged === true) unchanged++;
  }
  return {whole, wholeText, wholeParse, since, unchanged, bytes, jobs: first.snapshot.jobs.length};
)JS";

// Sends the reports and opens the support chat without waiting for them.
constexpr const char* kStall = R"JS(
  const report = {kind: 'TypeError', message: 'x is undefined', stack: 'at page'};
  window.__benchWaiting = [];
  for (let i = 0; i < 8; i++) window.__benchWaiting.push(call('report_exception', report).catch(String));
  window.__benchWaiting.push(call('support_messages', {}).catch(String));
  return {sent: window.__benchWaiting.length};
)JS";

// Times every window command, ROUNDS times each; a command that has not
// answered in 10 s counts as 10 s and is named.
constexpr const char* kWindowCommands = R"JS(
  const commands = [
    ['library_snapshot', {}],
    ['library_snapshot', {since: ''}],
    ['list_jobs', {}],
    ['get_output_folder', {}],
    ['create_job', {request: REQUEST}],
  ];
  const out = {};
  for (let round = 0; round < ROUNDS; round++) {
    for (const [name, args] of commands) {
      const key = name + (args.since !== undefined ? ' (since)' : '');
      const started = performance.now();
      const outcome = await Promise.race([
        call(name, args).then(() => 'ok', (error) => String(error)),
        new Promise((resolve) => setTimeout(() => resolve('no answer in 10 s'), 10000)),
      ]);
      const ms = performance.now() - started;
      const seen = out[key] ?? {worst: 0, failures: []};
      seen.worst = Math.max(seen.worst, ms);
      if (outcome !== 'ok') seen.failures.push(outcome);
      out[key] = seen;
    }
  }
  const settled = await Promise.race([
    Promise.all(window.__benchWaiting).then(() => true),
    new Promise((resolve) => setTimeout(() => resolve(false), 0)),
  ]);
  return {commands: out, reportsAndChatAnswered: settled};
)JS";

// Scripts run in the page through the inbox folder, one after another.
class Page {
 public:
  explicit Page(fs::path inbox) : inbox_(std::move(inbox)) { fs::create_directories(inbox_); }

  Json run(const std::string& script, std::chrono::seconds limit = 120s) {
    const std::string name = "script-" + std::to_string(++count_);
    const fs::path part = inbox_ / (name + ".part");
    test_support::write_file(part, std::string(app_test::kPageCall) + script);
    fs::rename(part, inbox_ / (name + ".js"));  // whole or not at all
    return app_test::page_json(inbox_ / (name + ".json"), limit);
  }

 private:
  fs::path inbox_;
  int count_ = 0;
};

class Library {
 public:
  Library(int jobs, int folders) : jobs_(jobs) {
    home_.finish_desktop_setup();
    const Status seeded =
        app_test::seed_library(home_.data_dir() / "mivra.db", out(), jobs, folders);
    if (!seeded) {
      std::fprintf(stderr, "seeding failed: %s\n", seeded.error().c_str());
      std::exit(1);
    }
  }

  fs::path out() const { return home_.data_dir() / "Clips"; }
  const Home& home() const { return home_; }

  // A cut of one of the library's clips, as the page submits it.
  std::string request() const {
    models::CaptureBatch batch;
    batch.request_id = "bench-" + std::to_string(++requests_);
    batch.source = models::Source::Local{app_test::top_clip(out(), 0, 'a').string(), "Bench"};
    batch.ranges = {{"r", 0, 1000, models::MediaKind::Video}};
    return models::to_text(batch);
  }

  std::string shown_script() const {
    return std::string(app_test::kPageHelpers) +
           "const LAST = " + Json(app_test::top_clip(out(), jobs_ - 1, 'b').string()).dump() +
           ";\n" + kShown;
  }

  int jobs() const { return jobs_; }

 private:
  test_support::TempDir dir_;
  Home home_{dir_.path(), app_test::free_port()};
  int jobs_;
  mutable int requests_ = 0;
};

// The application on `library`, once its window shows the library.
class Session {
 public:
  Session(const Library& library, std::map<std::string, std::string> env, const char* label)
      : inbox_(library.home().root() / (std::string("inbox-") + label)),
        trace_(library.home().root() / (std::string("trace-") + label + ".txt")),
        page_(inbox_) {
    const fs::path result = library.home().root() / (std::string("shown-") + label + ".json");
    fs::remove(result);
    env["MIVRA_TEST_PAGE_SCRIPT"] = library.shown_script();
    env["MIVRA_TEST_PAGE_RESULT"] = result.string();
    env["MIVRA_TEST_PAGE_INBOX"] = inbox_.string();
    env["MIVRA_TEST_START_TRACE"] = trace_.string();
    const auto exec = std::chrono::steady_clock::now();
    app_.emplace(library.home(), env);
    const Json shown = app_test::page_json(result, 300s);
    if (!shown.is_object() || shown.contains("error")) {
      throw std::runtime_error(std::string(label) + ": the library never showed: " + shown.dump());
    }
    std::printf("%-8s %d jobs shown %.1f s after exec\n", label, library.jobs(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - exec).count());
  }

  ~Session() {
    app_->signal(SIGTERM);
    if (!app_->wait(20s)) std::fprintf(stderr, "the application did not end on SIGTERM\n");
  }

  pid_t pid() const { return app_->pid(); }
  Page& page() { return page_; }
  // Where the test hooks write "command <name>" and "answer <name>" lines.
  const fs::path& trace() const { return trace_; }

 private:
  fs::path inbox_;
  fs::path trace_;
  Page page_;
  std::optional<AppProcess> app_;
};

Idle measure_idle(const Session& session, const Options& options) {
  std::this_thread::sleep_for(std::chrono::seconds(options.settle_seconds));
  const Sample before = sample(session.pid());
  std::this_thread::sleep_for(std::chrono::seconds(options.idle_seconds));
  return idle_between(before, sample(session.pid()));
}

void print_idle(const char* label, const Idle& idle) {
  std::printf("%-8s idle: %.4f cores\n", label, idle.cores);
  for (const auto& [name, cores] : idle.processes) {
    std::printf("           %-44s %.4f\n", name.c_str(), cores);
  }
  std::printf("           busiest threads:\n");
  for (std::size_t i = 0; i < idle.threads.size() && i < 8; ++i) {
    std::printf("             %-58.58s %.4f\n", idle.threads[i].first.c_str(),
                idle.threads[i].second);
  }
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::ranges::sort(values);
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Milliseconds from the back end taking each `name` call to its reply (before
// the main thread hands the text to the web view), from the trace past `offset`.
std::vector<double> backend_ms(const fs::path& trace, std::size_t offset, const std::string& name) {
  std::istringstream lines(app_test::read_text(trace).substr(offset));
  std::vector<long long> started;
  std::vector<double> spent;
  std::size_t answered = 0;
  for (std::string line; std::getline(lines, line);) {
    const auto space = line.find(' ');
    if (space == std::string::npos) continue;
    const long long micros = std::stoll(line.substr(0, space));
    const std::string step = line.substr(space + 1);
    if (step == "command " + name) started.push_back(micros);
    if (step == "answer " + name && answered < started.size()) {
      spent.push_back((micros - started[answered++]) / 1000.0);
    }
  }
  return spent;
}

// (b) library_snapshot through the page, whole and with "since".
bool snapshot_times(Session& session, const Options& options) {
  const std::size_t trace_offset = app_test::read_text(session.trace()).size();
  const Json times = session.page().run("const SAMPLES = " + std::to_string(options.samples) +
                                        ";\n" + kSnapshotTimes);
  if (!times.is_object() || times.contains("error")) {
    std::fprintf(stderr, "snapshot timing failed: %s\n", times.dump().c_str());
    return false;
  }
  const auto whole = times["whole"].get<std::vector<double>>();
  const auto since = times["since"].get<std::vector<double>>();
  std::printf("library_snapshot through the page (%d jobs, %zu samples, medians):\n",
              times["jobs"].get<int>(), whole.size());
  std::printf(
      "  whole  %6.1f ms (%.1f worst; %.1f to the %.0f kB text, %.1f to parse it)\n", median(whole),
      std::ranges::max(whole), median(times["wholeText"].get<std::vector<double>>()),
      times["bytes"].get<double>() / 1000, median(times["wholeParse"].get<std::vector<double>>()));
  std::printf("  since  %6.1f ms (%.1f worst; %d of %zu unchanged)\n", median(since),
              std::ranges::max(since), times["unchanged"].get<int>(), since.size());
  const auto backend = backend_ms(session.trace(), trace_offset, "library_snapshot");
  if (!backend.empty()) {
    std::printf(
        "  back end, command to reply, every call meanwhile: %.2f ms median (%.2f worst, "
        "%zu calls)\n",
        median(backend), std::ranges::max(backend), backend.size());
  }
  return true;
}

// (c) the window's commands while reports and the support chat wait on a
// silent service.
bool window_commands_under_stall(const Library& library, const Options& options) {
  test_support::SilentListener service;
  Session session(
      library, {{"MIVRA_API_BASE", service.origin()}, {"MIVRA_ANALYTICS_BASE", service.origin()}},
      "stalled");
  const std::size_t before = service.accepted();
  const Json sent = session.page().run(kStall);
  if (!sent.is_object() || sent.contains("error")) {
    std::fprintf(stderr, "the reports were not sent: %s\n", sent.dump().c_str());
    return false;
  }
  // Four reports and the chat wait side by side (the reports past four are dropped).
  const bool all_waiting = service.wait_until_accepted(before + 5, 30s);
  std::printf("silent service: %zu connections accepted, %zu open at most%s\n", service.accepted(),
              service.peak_open(),
              all_waiting ? "" : " (fewer than the four reports and the chat)");
  const std::string script = "const ROUNDS = " + std::to_string(std::max(1, options.samples / 5)) +
                             ", REQUEST = " + library.request() + ";\n" + kWindowCommands;
  const Json result = session.page().run(script, 300s);
  if (!result.is_object() || result.contains("error")) {
    std::fprintf(stderr, "window command timing failed: %s\n", result.dump().c_str());
    return false;
  }
  double worst = 0;
  std::string worst_name;
  for (const auto& [name, seen] : result["commands"].items()) {
    const double ms = seen["worst"].get<double>();
    std::printf("  %-28s worst %7.1f ms%s%s\n", name.c_str(), ms,
                seen["failures"].empty() ? "" : "  failed: ",
                seen["failures"].empty() ? "" : seen["failures"].dump().c_str());
    if (ms > worst) worst = ms, worst_name = name;
  }
  std::printf(
      "window commands under a silent service: worst %.1f ms (%s); reports and chat "
      "%s\n",
      worst, worst_name.c_str(),
      result["reportsAndChatAnswered"].get<bool>() ? "answered" : "still waiting");
  service.drop_connections();
  return true;
}

int run(const Options& options) {
  const Library small(1, 1);
  Idle small_idle;
  {
    Session session(small, {}, "one-job");
    small_idle = measure_idle(session, options);
  }
  print_idle("one-job", small_idle);

  const Library large(options.jobs, options.folders);
  Idle large_idle;
  {
    Session session(large, {}, "large");
    large_idle = measure_idle(session, options);
    print_idle("large", large_idle);
    if (!snapshot_times(session, options)) return 1;
  }
  if (!window_commands_under_stall(large, options)) return 1;

  std::printf("\nidle over %d s: %d jobs %.4f cores, one job %.4f cores, ratio %.2f\n",
              options.idle_seconds, options.jobs, large_idle.cores, small_idle.cores,
              small_idle.cores > 0 ? large_idle.cores / small_idle.cores : 0.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    const int value = std::max(1, std::atoi(argv[i + 1]));
    if (arg == "--idle-seconds")
      options.idle_seconds = value;
    else if (arg == "--settle-seconds")
      options.settle_seconds = value;
    else if (arg == "--samples")
      options.samples = value;
    else if (arg == "--jobs")
      options.jobs = value;
    else if (arg == "--folders")
      options.folders = value;
    else {
      std::fprintf(stderr, "unknown option %s\n", arg.c_str());
      return 2;
    }
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    std::fputs("needs a display and a session bus (run under xvfb-run and dbus-run-session)\n",
               stderr);
    return 2;
  }

  try {
    return run(options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
}
