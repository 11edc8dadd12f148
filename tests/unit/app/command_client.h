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
    Sent sent = send(std::move(name), std::move(arguments));
    if (!sent.taken) return std::nullopt;
    auto result = sent.answer.get();
    answers_ = sent.count;
    return result;
  }

  int answers() const { return answers_ ? answers_->load() : 0; }

  // Sends a call and returns its answer to come; a call the dispatcher did
  // not take answers "not found".
  std::future<Result<std::string>> start(std::string name, std::string arguments) {
    Sent sent = send(std::move(name), std::move(arguments));
    if (!sent.taken) {
      std::promise<Result<std::string>> refused;
      refused.set_value(fail("not found"));
      return refused.get_future();
    }
    return std::move(sent.answer);
  }

 private:
  struct Sent {
    bool taken = false;
    std::future<Result<std::string>> answer;
    std::shared_ptr<std::atomic<int>> count;
  };

  Sent send(std::string name, std::string arguments) {
    auto answer = std::make_shared<std::promise<Result<std::string>>>();
    auto count = std::make_shared<std::atomic<int>>(0);
    Call call{std::move(name), std::move(arguments), [answer, count](Result<std::string> r) {
                if (count->fetch_add(1) == 0) answer->set_value(std::move(r));
              }};
    Sent sent{false, answer->get_future(), count};
    sent.taken = dispatcher_.dispatch(call);
    return sent;
  }

  const Dispatcher& dispatcher_;
  std::shared_ptr<std::atomic<int>> answers_;
};

}  // namespace app
