#pragma once
// Calls a command through a dispatcher and waits for its one answer.
#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "app/dispatcher.h"

namespace app {

class Client {
 public:
  explicit Client(const Dispatcher& dispatcher) : dispatcher_(dispatcher) {}

  // None when the dispatcher did not take the call.
  std::optional<Result<std::string>> call(std::string name, std::string arguments) {
    auto answer = std::make_shared<std::promise<Result<std::string>>>();
    auto count = std::make_shared<std::atomic<int>>(0);
    Call call{std::move(name), std::move(arguments), [answer, count](Result<std::string> r) {
                if (count->fetch_add(1) == 0) answer->set_value(std::move(r));
              }};
    if (!dispatcher_.dispatch(call)) return std::nullopt;
    auto result = answer->get_future().get();
    answers_ = count;
    return result;
  }

  int answers() const { return answers_ ? answers_->load() : 0; }

 private:
  const Dispatcher& dispatcher_;
  std::shared_ptr<std::atomic<int>> answers_;
};

}  // namespace app
