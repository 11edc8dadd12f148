#pragma once
// Answers sent on the main thread, from whichever thread answers. What the
// sending needs and only the main thread may let go of (a web view's request:
// dropping its last reference finalises a WebKit object) is held once for a
// reply and its refusal, and the first answer moves it into the work it posts.
// That work is then its only owner: the thread that answered keeps nothing of
// it, however long it still holds the reply (a lane's task closure does).
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace platform {

// Hands work to the main thread's queue.
using MainPoster = std::function<void(std::function<void()>)>;

// `Held` until the one answer takes it.
template <class Held>
class HeldAnswer {
 public:
  explicit HeldAnswer(Held held) : held_(std::move(held)) {}

  // The held value for the first caller; none for every later one.
  std::optional<Held> take() {
    std::lock_guard lock(mutex_);
    std::optional<Held> taken = std::move(held_);
    held_.reset();
    return taken;
  }

 private:
  std::mutex mutex_;
  std::optional<Held> held_;
};

// A reply any thread may call: its first call, or the first of any reply
// sharing `held`, posts `send(held value, answer)`; later calls do nothing.
template <class Answer, class Held>
std::function<void(Answer)> reply_on_main(std::shared_ptr<HeldAnswer<Held>> held, MainPoster post,
                                          void (*send)(Held&, Answer)) {
  return [held = std::move(held), post = std::move(post), send](Answer answer) {
    std::optional<Held> taken = held->take();
    if (!taken) return;
    post([value = std::move(*taken), answer = std::move(answer), send]() mutable {
      send(value, std::move(answer));
    });
  };
}

}  // namespace platform
