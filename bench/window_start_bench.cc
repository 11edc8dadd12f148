// Window start: time from exec to the bridge's /health and to a window whose
// New Clip button works, over several starts, and where the time goes (the
// start timeline the test hooks write). With --baseline, another build of
// the application is started alternately with this one on the same machine,
// and the ratios compare them.
//
// Needs a test-hooks build and a display and session bus:
//   xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session --
//     build/<dir>/bench/window_start_bench [--starts N] [--baseline <mivra binary>]
//       [--env NAME=VALUE]... [<mivra binary>]
// The test homes turn WebKit's compositing off as the window tests do;
// --env WEBKIT_DISABLE_COMPOSITING_MODE=0 starts as a desktop would.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/app_process.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using app_test::AppProcess;
using app_test::Home;
using Clock = std::chrono::system_clock;

// Waits for the New Clip button, clicks it as soon as it is there and
// enabled, and answers when the button was found and when its dialog showed
// (epoch milliseconds, the clock the timeline uses).
constexpr const char* kPageScript = R"JS(
  const sleep = () => new Promise((resolve) => setTimeout(resolve, 5));
  const newClip = () => [...document.querySelectorAll('button')].find(
    (b) => !b.disabled && (b.textContent.trim() === 'New Clip' || b.getAttribute('aria-label') === 'New Clip'));
  const scriptStarted = Date.now();
  let button = null;
  for (let tries = 0; tries < 4000 && !(button = newClip()); tries++) await sleep();
  if (!button) return { error: 'no New Clip button' };
  const buttonShown = Date.now();
  button.click();
  let field = null;
  for (let tries = 0; tries < 4000 && !(field = document.querySelector('input[aria-label="YouTube URL"]')); tries++) await sleep();
  if (!field) return { error: 'New Clip never opened' };
  return { scriptStarted, buttonShown, dialogShown: Date.now() };
)JS";

struct Start {
  std::map<std::string, double> steps;  // milliseconds after exec
  std::vector<std::string> order;       // steps as they first came
};

double since(Clock::time_point exec, long long epoch_micros) {
  return (epoch_micros -
          std::chrono::duration_cast<std::chrono::microseconds>(exec.time_since_epoch()).count()) /
         1000.0;
}

void add(Start& start, const std::string& step, double ms) {
  if (start.steps.contains(step)) return;
  start.steps[step] = ms;
  start.order.push_back(step);
}

// The first time of each step in the timeline file, and when the page's start
// sequence ended: the snapshot it asks for after handing over the preset.
void read_timeline(const std::filesystem::path& file, Clock::time_point exec, Start& start) {
  std::ifstream in(file);
  std::string line;
  bool preset_sent = false;
  while (std::getline(in, line)) {
    auto space = line.find(' ');
    if (space == std::string::npos) continue;
    const std::string step = line.substr(space + 1);
    const double ms = since(exec, std::stoll(line.substr(0, space)));
    add(start, step, ms);
    if (step == "answer set_active_preset") preset_sent = true;
    if (preset_sent && step == "answer library_snapshot") add(start, "start sequence done", ms);
  }
}

// Extra environment for every start (--env NAME=VALUE).
std::map<std::string, std::string> EXTRA_ENV;

std::optional<Start> start_once(const std::filesystem::path& binary, const Home& home, int number) {
  const auto result = home.root() / ("page-" + std::to_string(number) + ".json");
  const auto timeline = home.root() / ("timeline-" + std::to_string(number) + ".txt");
  Start start;
  const auto exec = Clock::now();
  auto env = EXTRA_ENV;
  env["MIVRA_TEST_PAGE_SCRIPT"] = kPageScript;
  env["MIVRA_TEST_PAGE_RESULT"] = result.string();
  env["MIVRA_TEST_START_TRACE"] = timeline.string();
  AppProcess app(home, env, {}, binary);
  const auto limit = exec + 60s;
  while (Clock::now() < limit) {
    auto answer = app_test::http(home.port(), "GET", "/health");
    if (answer && answer->status == 200) {
      add(start, "/health answers",
          std::chrono::duration<double, std::milli>(Clock::now() - exec).count());
      break;
    }
    std::this_thread::sleep_for(5ms);
  }
  const nlohmann::json page = app_test::page_json(result, 60s);
  // A build that writes the timeline is stopped once its start sequence ended.
  (void)app_test::wait_until(
      [&] {
        Start seen;
        read_timeline(timeline, exec, seen);
        return seen.steps.empty() || seen.steps.contains("start sequence done");
      },
      10s);
  app.signal(SIGTERM);
  (void)app.wait(10s);
  if (!page.is_object() || page.contains("error") || !start.steps.contains("/health answers")) {
    std::fprintf(stderr, "start %d of %s failed: %s\n", number, binary.c_str(),
                 page.dump().c_str());
    return std::nullopt;
  }
  read_timeline(timeline, exec, start);
  for (const char* key : {"scriptStarted", "buttonShown", "dialogShown"}) {
    add(start, std::string("page: ") + key, since(exec, page[key].get<long long>() * 1000));
  }
  return start;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct Series {
  std::filesystem::path binary;
  test_support::TempDir dir;
  std::optional<Home> home;
  std::optional<Start> first;  // in the fresh home: creates the store and every cache
  std::vector<Start> starts;

  explicit Series(std::filesystem::path program) : binary(std::move(program)) {
    home.emplace(dir.path(), app_test::free_port());
    // As the set-up dialog and the settings leave it: the start sequence then
    // hands a stored folder, browser and preset to the back end.
    const nlohmann::json settings = {
        {"background", false},
        {"desktopSetupComplete", true},
        {"desktopSetupVersion", 1},
        {"notifications", true},
        {"outputFolder", (dir.path() / "Clips").string()},
        {"cookieBrowser", ""},
        {"activePreset", {{"qualityHeight", 1080}}},
    };
    test_support::write_file(home->settings_file(), settings.dump());
  }

  std::optional<double> first_of(const std::string& step) const {
    if (!first) return std::nullopt;
    auto found = first->steps.find(step);
    if (found == first->steps.end()) return std::nullopt;
    return found->second;
  }

  std::optional<double> median_of(const std::string& step) const {
    std::vector<double> values;
    for (const auto& start : starts) {
      if (auto found = start.steps.find(step); found != start.steps.end()) {
        values.push_back(found->second);
      }
    }
    if (values.empty()) return std::nullopt;
    return median(values);
  }
};

std::string cell(std::optional<double> value) {
  char text[32];
  if (!value) return "        -";
  std::snprintf(text, sizeof text, "%9.0f", *value);
  return text;
}

void print_table(const Series& current, const Series* baseline) {
  std::vector<std::string> order;
  auto collect = [&order](const Series& series) {
    for (const auto& start : series.starts) {
      for (const auto& step : start.order) {
        if (std::ranges::find(order, step) == order.end()) order.push_back(step);
      }
    }
  };
  collect(current);
  if (baseline) collect(*baseline);
  for (const Series* series : {&current, baseline}) {
    if (!series || !series->first) continue;
    for (const auto& step : series->first->order) {
      if (std::ranges::find(order, step) == order.end()) order.push_back(step);
    }
  }
  std::stable_sort(order.begin(), order.end(), [&](const std::string& a, const std::string& b) {
    const auto ma =
        current.median_of(a).value_or(baseline ? baseline->median_of(a).value_or(0) : 0);
    const auto mb =
        current.median_of(b).value_or(baseline ? baseline->median_of(b).value_or(0) : 0);
    return ma < mb;
  });
  std::printf(
      "\nmilliseconds after exec: the first start in a fresh home, and the median of %zu "
      "later starts\n",
      current.starts.size());
  std::printf("%-40s %9s %9s %9s %9s %7s\n", "step", "base 1st", "base med", "this 1st", "this med",
              "ratio");
  for (const auto& step : order) {
    auto now = current.median_of(step);
    auto before = baseline ? baseline->median_of(step) : std::nullopt;
    std::string ratio;
    if (now && before && *before > 0) {
      char text[16];
      std::snprintf(text, sizeof text, "%7.2f", *now / *before);
      ratio = text;
    }
    std::printf("%-40.40s %s %s %s %s %s\n", step.c_str(),
                cell(baseline ? baseline->first_of(step) : std::nullopt).c_str(),
                cell(before).c_str(), cell(current.first_of(step)).c_str(), cell(now).c_str(),
                ratio.c_str());
  }
}

void print_summary(const char* name, const Series& series) {
  auto health = series.median_of("/health answers");
  auto interactive = series.median_of("page: dialogShown");
  std::vector<double> gaps;
  for (const auto& start : series.starts) {
    gaps.push_back(start.steps.at("page: dialogShown") - start.steps.at("/health answers"));
  }
  std::printf(
      "%-9s exec -> /health %6.0f ms   exec -> New Clip works %6.0f ms   after /health %6.0f ms\n",
      name, health.value_or(0), interactive.value_or(0), gaps.empty() ? 0.0 : median(gaps));
}

}  // namespace

int main(int argc, char** argv) {
  int starts = 5;
  std::filesystem::path binary = MIVRA_APP_BINARY;
  std::optional<std::filesystem::path> baseline_binary;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--starts" && i + 1 < argc) {
      starts = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--env" && i + 1 < argc) {
      std::string pair = argv[++i];
      auto equals = pair.find('=');
      if (equals != std::string::npos) EXTRA_ENV[pair.substr(0, equals)] = pair.substr(equals + 1);
    } else if (arg == "--baseline" && i + 1 < argc) {
      baseline_binary = argv[++i];
    } else {
      binary = arg;
    }
  }
  if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    std::fputs("needs a display and a session bus (run under xvfb-run and dbus-run-session)\n",
               stderr);
    return 2;
  }

  Series current(binary);
  std::optional<Series> baseline;
  if (baseline_binary) baseline.emplace(*baseline_binary);
  std::vector<Series*> all{&current};
  if (baseline) all.insert(all.begin(), &*baseline);

  // The first start of each creates the store, the web view's folders and the
  // caches of the libraries: shown apart, not in the medians.
  for (Series* series : all) {
    series->first = start_once(series->binary, *series->home, 0);
    if (!series->first) return 1;
  }
  // Alternate the builds so that the machine's load falls on both alike.
  for (int round = 1; round <= starts; ++round) {
    for (Series* series : all) {
      auto start = start_once(series->binary, *series->home, round);
      if (start) series->starts.push_back(std::move(*start));
    }
    std::reverse(all.begin(), all.end());
  }
  if (current.starts.empty() || (baseline && baseline->starts.empty())) return 1;

  print_table(current, baseline ? &*baseline : nullptr);
  std::printf("\n");
  if (baseline) print_summary("baseline", *baseline);
  print_summary("this", current);
  if (baseline) {
    std::printf(
        "ratio     /health %.2f   New Clip works %.2f\n",
        *current.median_of("/health answers") / *baseline->median_of("/health answers"),
        *current.median_of("page: dialogShown") / *baseline->median_of("page: dialogShown"));
  }
  return 0;
}
