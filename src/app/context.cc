/*
 * Builds the application context on a separate thread with an 8 MiB stack and waits for that
 * thread to finish. The context holds the window configuration, the content policy, an optional
 * window icon and a lookup of interface files from the embedded web assets. make_context starts
 * the thread and inner fills the Context. A Job on the caller's stack carries back either the
 * context or the failure text, read after the join.
 */
#include "app/context.h"

#include <pthread.h>

#include <exception>

#include "web_assets/web_assets.h"

namespace app {

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// Looks the path up in the embedded web assets. An unknown path gives none.
std::optional<InterfaceFile> interface_file(std::string_view path) {
  auto file = web_assets::get(path);
  if (!file) return std::nullopt;
  return InterfaceFile{std::move(file->bytes), std::move(file->content_type)};
}

struct Job {
  std::optional<Context> context;
  std::string failure;
};

}  // namespace

Context inner() {
  Context context;
  context.window = config::main_window();
  context.content_policy = config::content_security_policy();
  // The icon is kept only when the asset found reports exactly the requested path. Otherwise
  // window_icon stays empty.
  if (auto icon = web_assets::get(config::kWindowIconFile);
      icon && icon->path == config::kWindowIconFile) {
    context.window_icon = std::move(icon->bytes);
  }
  context.get_file = &interface_file;
  return context;
}

Result<Context> make_context() {
  Job job;
  pthread_attr_t attributes;
  pthread_t thread;
  // The && chain stops at the first pthread call that fails, so later steps are skipped and
  // started stays false.
  bool started = pthread_attr_init(&attributes) == 0 &&
                 pthread_attr_setstacksize(&attributes, kContextStack) == 0 &&
                 pthread_create(
                     &thread, &attributes,
                     [](void* data) -> void* {
                       auto* job = static_cast<Job*>(data);
                       // Every exception is caught inside the thread function so none escapes it.
                       // The text is stored for the caller to report.
                       try {
                         job->context = inner();
                       } catch (const std::exception& error) {
                         job->failure = error.what();
                       } catch (...) {
                         job->failure = "unknown failure";
                       }
                       return nullptr;
                     },
                     &job) == 0;
  pthread_attr_destroy(&attributes);
  if (!started) return fail("unable to create thread with 8MiB stack");
  // The thread writes into `job`, which lives on this stack, so the join must come before `job` is
  // read.
  pthread_join(thread, nullptr);
  // No context means the thread stored a failure text instead.
  if (!job.context) {
    return fail("the generated application context panicked during creation: " + job.failure);
  }
  return std::move(*job.context);
}

}  // namespace app
