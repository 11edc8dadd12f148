/*
 * Serves asset files over HTTP on 127.0.0.1. start() draws a random token, configures the httplib
 * server, routes every request to Impl::handle, binds a free port, and runs the listen loop on a
 * thread of its own, returning only once that loop is running. handle() converts the httplib
 * request into a MediaRequest and lets answer() choose the status, headers and range and open the
 * file. A content provider that holds the file then streams the body in chunks. The destructor
 * stops the server and joins its thread.
 */
#include "platform/media_server.h"

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include <httplib.h>

#include "platform/asset_scope.h"
#include "platform/loopback_socket.h"
#include "store/base/files.h"

namespace platform {
namespace {

constexpr const char* kLoopback = "127.0.0.1";
// Media elements open a few connections each and keep them; more wait in the
// kernel's queue until a kept one goes idle.
constexpr std::size_t kThreads = 8;
constexpr time_t kKeepAliveSeconds = 2;
constexpr time_t kIoTimeoutSeconds = 10;
// Each content-provider call reads at most this many bytes (256 KiB), however much the library
// asks for.
constexpr std::size_t kChunk = 256 * 1024;

// Fills 32 bytes from getrandom, which may return fewer than asked or be interrupted, so the loop
// continues until all are filled. It then writes them as 64 lowercase hex characters.
Result<std::string> random_token() {
  unsigned char bytes[32];
  std::size_t done = 0;
  while (done < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + done, sizeof bytes - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(files::error_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    // High nibble first: a byte 0xa7 becomes "a7".
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

}  // namespace

struct MediaServer::Impl {
  httplib::Server server;
  std::vector<std::string> roots;
  std::string origin;
  std::string token;
  int port = 0;
  std::thread thread;
  // Set by the server thread once listen_after_bind returns; start() polls it next to is_running
  // to tell a loop that ended at once from one that has not begun.
  std::atomic<bool> ended = false;

  // Decides the answer and opens the file; no socket involved.
  MediaAnswer answer(const MediaRequest& request, asset_scope::AssetFile& file) const {
    MediaAnswer out;
    // A refusal carries only its status and a no-store header: no content type, no range, body
    // stays false.
    auto refuse = [&](int status) {
      out.status = status;
      out.headers = {{"Cache-Control", "no-store"}};
      return out;
    };
    if (request.host != std::string(kLoopback) + ":" + std::to_string(port)) return refuse(403);
    if (request.method != "GET" && request.method != "HEAD") return refuse(405);
    std::string_view target = request.target;
    // Query and fragment are cut off before the token check, so "/tok/a.mp4?x" is read as
    // "/tok/a.mp4".
    if (const auto query = target.find_first_of("?#"); query != std::string_view::npos) {
      target = target.substr(0, query);
    }
    if (!target.starts_with('/')) return refuse(403);
    target.remove_prefix(1);
    // After the leading '/' is removed, the target splits at its first '/': "tok/dir/a.mp4" gives
    // token "tok" and path "/dir/a.mp4", which keeps its slash. A target without a second slash is
    // refused.
    const auto slash = target.find('/');
    if (slash == std::string_view::npos ||
        !asset_scope::same_secret(target.substr(0, slash), token)) {
      return refuse(403);
    }
    auto opened = asset_scope::open(target.substr(slash), roots);
    // The status comes from asset_scope's error, for example for a path outside the roots or a
    // missing file.
    if (!opened) return refuse(opened.error().status);
    file = std::move(*opened);
    out.headers = asset_scope::answer_headers(origin);
    out.headers.emplace_back("Accept-Ranges", "bytes");
    out.content_type = file.content_type();
    const auto [kind, range] = asset_scope::read_range(request.range, file.size());
    if (kind == asset_scope::RangeRead::Unsatisfiable) {
      out.status = 416;
      out.headers.emplace_back("Content-Range", "bytes */" + std::to_string(file.size()));
      return out;
    }
    if (kind == asset_scope::RangeRead::Partial) {
      out.status = 206;
      out.offset = range.first;
      // Both ends are inclusive: a range from 0 to 99 gives offset 0 and length 100.
      out.length = range.last - range.first + 1;
      out.headers.emplace_back("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                                    std::to_string(range.last) + "/" +
                                                    std::to_string(file.size()));
    } else {
      out.status = 200;
      out.length = file.size();
    }
    // HEAD gets the same status, headers and length as GET, just no body.
    out.body = request.method == "GET";
    return out;
  }

  void handle(const httplib::Request& req, httplib::Response& res) const {
    const std::string host = req.get_header_value("Host");
    const std::string range = req.get_header_value("Range");
    MediaRequest request{req.method, req.target, host, range};
    // Shared so that the content provider, which runs after handle() returns, keeps the file open
    // until the body has been sent.
    auto file = std::make_shared<asset_scope::AssetFile>();
    MediaAnswer answer = this->answer(request, *file);
    res.status = answer.status;
    for (auto& [name, value] : answer.headers) res.set_header(name, value);
    // Refusals and 416 answers send only their status and headers.
    if (answer.status != 200 && answer.status != 206) return;
    if (!answer.body) {
      // With no content provider for HEAD, the length and type have to be set by hand.
      res.set_header("Content-Length", std::to_string(answer.length));
      res.set_header("Content-Type", answer.content_type);
      return;
    }
    const std::uint64_t start = answer.offset;
    res.set_content_provider(
        static_cast<std::size_t>(answer.length), answer.content_type,
        [file, start](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          // The provider's offset counts from the start of the body, so adding start maps it into
          // the file. A failed or empty read returns false, which ends the response.
          const auto bytes = file->read(start + offset, std::min(length, kChunk));
          if (!bytes || bytes->empty()) return false;
          return sink.write(bytes->data(), bytes->size());
        });
  }
};

MediaServer::MediaServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Stopping first makes listen_after_bind return, so the join cannot wait forever.
MediaServer::~MediaServer() {
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

Result<std::unique_ptr<MediaServer>> MediaServer::start(std::vector<std::string> roots,
                                                        std::string allowed_origin) {
  auto impl = std::make_unique<Impl>();
  auto token = random_token();
  if (!token) return fail(token.error());
  impl->token = std::move(*token);
  impl->roots = std::move(roots);
  impl->origin = std::move(allowed_origin);
  // This replaces the library's own socket setup with the shared loopback options.
  impl->server.set_socket_options([](socket_t sock) { loopback_socket_options(sock); });
  impl->server.new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
  impl->server.set_read_timeout(kIoTimeoutSeconds, 0);
  impl->server.set_write_timeout(kIoTimeoutSeconds, 0);
  impl->server.set_keep_alive_max_count(100);
  impl->server.set_keep_alive_timeout(kKeepAliveSeconds);
  // The library would apply a Range header a second time, and without checking
  // it against the file: the handler answers ranges itself.
  impl->server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    // Clearing the parsed ranges leaves the raw Range header for answer() to apply.
    const_cast<httplib::Request&>(req).ranges.clear();
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // The handlers capture a raw pointer. Moving the unique_ptr into MediaServer leaves the Impl at
  // the same address, and the destructor joins the thread before the Impl is freed.
  Impl* self = impl.get();
  auto handler = [self](const httplib::Request& req, httplib::Response& res) {
    self->handle(req, res);
  };
  // Every path under these six methods reaches handle(), so answer() itself gives 405 for anything
  // but GET and HEAD.
  impl->server.Get(R"([\s\S]*)", handler);
  impl->server.Post(R"([\s\S]*)", handler);
  impl->server.Put(R"([\s\S]*)", handler);
  impl->server.Delete(R"([\s\S]*)", handler);
  impl->server.Options(R"([\s\S]*)", handler);
  impl->server.Patch(R"([\s\S]*)", handler);
  // A result of zero or below means no port could be bound.
  const int port = impl->server.bind_to_any_port(kLoopback);
  if (port <= 0) return fail(std::string("Could not start the media server"));
  impl->port = port;
  // std::thread throws system_error when no thread can be started; that is turned into a failure.
  try {
    impl->thread = std::thread([self] {
      self->server.listen_after_bind();
      self->ended = true;
    });
  } catch (const std::system_error& error) {
    return fail(std::string(error.what()));
  }
  // A stop before the loop runs would be lost, and the destructor would wait
  // for a loop that never ends.
  while (!impl->server.is_running() && !impl->ended) std::this_thread::yield();
  // The loop ended before it ever ran: the thread is joined so the Impl can be freed, then start
  // fails.
  if (impl->ended) {
    impl->thread.join();
    return fail(std::string("Could not start the media server"));
  }
  // The constructor is private, so make_unique cannot reach it.
  return std::unique_ptr<MediaServer>(new MediaServer(std::move(impl)));
}

std::string MediaServer::base() const {
  return "http://" + std::string(kLoopback) + ":" + std::to_string(impl_->port) + "/" +
         impl_->token;
}

int MediaServer::port() const {
  return impl_->port;
}

}  // namespace platform
