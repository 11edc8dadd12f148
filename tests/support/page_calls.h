#pragma once
// The page's side of the back end, for tests and the interface test host:
// calls built as the window delivers them, answers as the page sees them, and
// fakes for the window's shell-service ports.
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "app/page_backend.h"
#include "app/shell_services.h"
#include "tests/support/desktop_fakes.h"

namespace test_support {

// What the page receives for one call.
struct PageAnswer {
  int status = 0;  // 200 JSON result, 400 error text, 403 refusal; 0 not answered yet
  std::string body;
};

// One call from the application's own page in `window`; its answer, or its
// refusal, reaches `settle` as the page would see it.
inline app::ServiceCall page_call(std::string name, std::string arguments,
                                  std::function<void(PageAnswer)> settle,
                                  std::string window = "main", bool own = true) {
  return app::ServiceCall{
      .name = std::move(name),
      .arguments = std::move(arguments),
      .window_label = std::move(window),
      .own_content = own,
      .respond =
          [settle](Result<std::string> outcome) {
            settle(outcome ? PageAnswer{200, std::move(*outcome)}
                           : PageAnswer{400, std::move(outcome.error())});
          },
      .refuse =
          [settle](std::string text) {
            settle(PageAnswer{403, std::move(text)});
          },
  };
}

// Scripted stand-ins for the window's dialog, gestures, drops and updater.
struct PagePortFakes {
  std::shared_ptr<ScriptedFileDialog> dialog = std::make_shared<ScriptedFileDialog>();
  std::shared_ptr<RecordingGestures> gestures = std::make_shared<RecordingGestures>();
  std::shared_ptr<ManualFileDrops> drops = std::make_shared<ManualFileDrops>();
  std::shared_ptr<FakeUpdater> updater = std::make_shared<FakeUpdater>();

  app::PagePorts page_ports() const { return {dialog, gestures, drops, updater}; }
};

}  // namespace test_support
