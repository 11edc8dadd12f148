/*
 * Downloads into a file the part of one stream that a cut needs. track_piece first reads the head
 * of the stream, finds the fragment index there (a sidx for MP4, cues for WebM) and selects the
 * fragments around the cut. It then writes the init segment and fetches the selected bytes in
 * chunks, a few threads per group, appending each group in order and reporting progress. Request
 * carries the link and counts the bytes fetched, and that count becomes the piece's byte total.
 */
#include "processor/fast/track.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <span>
#include <thread>
#include <vector>

#include "processor/cancellation/cancellation.h"
#include "processor/fast/format_fields.h"
#include "processor/fast/link.h"
#include "processor/fast/sidx.h"
#include "processor/fast/webm/ebml.h"
#include "processor/url.h"
#include "store/logger.h"

namespace processor::fast {
namespace {

using Bytes = std::vector<std::uint8_t>;
__extension__ using Wide = unsigned __int128;

constexpr std::uint64_t kFirstProbe = 65'536;
constexpr std::uint64_t kSecondProbe = 262'144;
// Cue windows are tried from smallest to largest, each starting at the cue position; the largest
// is 1 MB, matching the error text below.
constexpr std::uint64_t kCueWindows[] = {65'536, 262'144, 1'048'576};
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

ProcessError failed(const char* text) {
  return ProcessError::failed(text);
}

// Accepts an optional '+' followed by decimal digits only. Empty text, any other character, or a
// value above the 64-bit maximum answers none, and the check before multiplying catches overflow
// without wrapping.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// A file written with the system's error text on failure.
class TrackFile {
 public:
  // The file is opened with truncation, so an existing file is overwritten. opened() reads errno
  // later, so it must be called right after construction.
  explicit TrackFile(const std::filesystem::path& path)
      : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)) {}
  ~TrackFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  TrackFile(const TrackFile&) = delete;
  TrackFile& operator=(const TrackFile&) = delete;

  ProcessStatus opened() const {
    if (fd_ < 0) return process_fail(ProcessError::io(errno));
    return {};
  }
  ProcessStatus write(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
      // A partial write loops on the remaining bytes, and EINTR retries the same bytes.
      const ssize_t put = ::write(fd_, bytes.data(), bytes.size());
      if (put < 0) {
        if (errno == EINTR) continue;
        return process_fail(ProcessError::io(errno));
      }
      bytes = bytes.subspan(static_cast<std::size_t>(put));
    }
    return {};
  }
  // fd_ is cleared before closing, so the destructor never closes the descriptor a second time,
  // even when close fails.
  ProcessStatus close() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return process_fail(ProcessError::io(errno));
    return {};
  }

 private:
  int fd_;
};

struct Request {
  const MediaClient& client;
  std::string link;
  std::optional<std::string> user_agent;
  std::optional<std::uint64_t> last_byte;
  std::uint64_t fetched = 0;

  // Only successful fetches add to fetched.
  ProcessResult<Bytes> get(std::uint64_t start, std::uint64_t end) {
    auto bytes = fetch(client, link, start, end, user_agent);
    if (bytes) fetched += bytes->size();
    return bytes;
  }
  // Bytes 0 to size - 1, or to the stream's last byte when it is shorter.
  ProcessResult<Bytes> probe(std::uint64_t size) {
    // size must be at least 1, otherwise size - 1 wraps. With a known length the end is clamped;
    // for example, a 40,000-byte stream probed at 65,536 asks for bytes 0–39,999.
    std::uint64_t end = size - 1;
    if (last_byte && *last_byte < end) end = *last_byte;
    return get(0, end);
  }
};

struct Index {
  Bytes init;
  std::vector<Fragment> fragments;
};

// The first probe is reused when its sidx parses; otherwise a larger probe from byte 0 is fetched
// and parsed once more. The init segment is copied from whichever probe held the index.
ProcessResult<Index> mp4_index(Request& request, const Bytes& first_probe) {
  auto parsed = parse_sidx(first_probe);
  if (parsed) {
    return Index{Bytes(first_probe.begin(),
                       first_probe.begin() + static_cast<std::ptrdiff_t>(parsed->init_length)),
                 std::move(parsed->fragments)};
  }
  auto second = request.probe(kSecondProbe);
  if (!second) return process_fail(second.error());
  parsed = parse_sidx(*second);
  if (!parsed) return process_fail(failed("No supported SIDX index"));
  return Index{
      Bytes(second->begin(), second->begin() + static_cast<std::ptrdiff_t>(parsed->init_length)),
      std::move(parsed->fragments)};
}

ProcessResult<Index> webm_index(Request& request, const Bytes& first_probe,
                                std::optional<std::uint64_t> length) {
  auto head = webm::header(first_probe);
  if (!head) {
    auto second = request.probe(kSecondProbe);
    if (!second) return process_fail(second.error());
    head = webm::header(*second);
    if (!head) return process_fail(failed("No supported WebM seek header"));
  }
  if (!length) return process_fail(failed("Missing WebM source length"));
  // last is the source's final byte, and a zero length maps to 0.
  const std::uint64_t last = *length == 0 ? 0 : *length - 1;
  // The cue position must lie within the source, and adding the first window to it must not
  // overflow.
  if (head->cues_position > last || head->cues_position > kMax - kCueWindows[0]) {
    return process_fail(failed("Invalid WebM cue position"));
  }
  for (std::uint64_t size : kCueWindows) {
    // This check is repeated for each window, because later windows are larger.
    if (head->cues_position > kMax - (size - 1))
      return process_fail(failed("Invalid WebM cue position"));
    const std::uint64_t end = std::min(last, head->cues_position + size - 1);
    auto window = request.get(head->cues_position, end);
    if (!window) return process_fail(window.error());
    if (auto cues = webm::index(*head, *window, *length)) {
      return Index{std::move(head->init), std::move(cues->fragments)};
    }
    // Once a window reaches the source's last byte, a larger one would fetch the same bytes, so
    // the loop stops.
    if (end == last) break;
  }
  return process_fail(failed("No supported WebM cues index within 1 MB"));
}

std::uint64_t percent_of(std::uint64_t done, std::uint64_t total) {
  if (total == 0) return 100;
  // done * 100 is formed in 128 bits so it cannot overflow. A zero total reads as finished.
  return static_cast<std::uint64_t>(static_cast<Wide>(done) * 100 / total);
}

}  // namespace

// filesize wins when it is a non-negative integer. A negative or missing filesize falls through to
// the clen parameter of the link's query.
std::optional<std::uint64_t> stream_length(const json::Value& format) {
  if (format.is_object()) {
    auto size = format.find("filesize");
    if (size != format.end() && size->is_number_integer()) {
      if (size->is_number_unsigned()) return size->get<std::uint64_t>();
      if (size->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(size->get<std::int64_t>());
    }
  }
  auto link = text_at(format, "url");
  if (!link) return std::nullopt;
  auto parsed = url::parse(*link);
  if (!parsed || !parsed->query) return std::nullopt;
  auto clen = query_value(*parsed->query, "clen");
  if (!clen) return std::nullopt;
  return parse_u64(*clen);
}

ProcessResult<std::uint64_t> track(const MediaClient& client, const json::Value& format,
                                   const models::ClipRange& cut,
                                   const std::filesystem::path& output,
                                   const ProgressSink& progress) {
  // Runs track_piece and keeps only its byte count.
  auto piece = track_piece(client, format, cut, output, progress);
  if (!piece) return process_fail(piece.error());
  return piece->bytes;
}

ProcessResult<TrackPiece> track_piece(const MediaClient& client, const json::Value& format,
                                      const models::ClipRange& cut,
                                      const std::filesystem::path& output,
                                      const ProgressSink& progress) {
  auto link = text_at(format, "url");
  if (!link) return process_fail(failed("Missing media URL"));
  std::optional<std::string> user_agent;
  if (format.is_object()) {
    auto headers = format.find("http_headers");
    // User-Agent is taken only from http_headers, and text_at answers none when http_headers is
    // not an object.
    if (headers != format.end()) user_agent = text_at(*headers, "User-Agent");
  }
  const auto length = stream_length(format);
  Request request{.client = client, .link = *link, .user_agent = user_agent};
  // last_byte lets the probes stop at the end of a short stream.
  if (length) request.last_byte = *length == 0 ? 0 : *length - 1;

  auto probe = request.probe(kFirstProbe);
  if (!probe) return process_fail(probe.error());
  // Any ext other than webm, including a missing one, is read as MP4.
  const bool webm_stream = text_at(format, "ext") == "webm";
  auto index = webm_stream ? webm_index(request, *probe, length) : mp4_index(request, *probe);
  if (!index) return process_fail(index.error());
  // The probe bytes are released before the long download.
  probe = Bytes{};

  const auto chosen = select_fragments(index->fragments, cut.start_ms, cut.end_ms);
  if (!chosen) return process_fail(failed("Cut is outside source segments"));
  const ByteSpan* span = &chosen->bytes;
  // Bytes fetched for the index count as overhead, so progress starts above zero and the total
  // includes them. Example: a 65,536-byte probe plus a 10,000,000-byte span gives a total of
  // 10,065,536.
  const std::uint64_t overhead = request.fetched;
  const std::uint64_t span_length = span->last - span->first + 1;
  const std::uint64_t total = overhead + span_length;
  progress(overhead, total);

  // A vcodec of "none" marks an audio-only track; a missing vcodec counts as video.
  const std::string name = text_at(format, "vcodec") == "none" ? "audio" : "video";
  logger::write("Clip " + cut.id + ": downloading " + name + " segments (0 / " +
                logger::bytes(total) + ")");

  TrackFile file(output);
  if (auto opened = file.opened(); !opened) return process_fail(opened.error());
  if (auto written = file.write(index->init); !written) return process_fail(written.error());
  index->init = Bytes{};

  const std::vector<ByteSpan> chunks = chunk_plan(*span);

  // Chunk threads act for the same job as this thread, so a cancel reaches them.
  const Cancellation job = cancellation::current();
  // last_logged holds the last percent written to the log. A line is logged each time the percent
  // crosses into a new quarter, and always for the final group.
  std::uint64_t last_logged = 0;
  for (const auto [group, count] : chunk_groups(chunks.size())) {
    // A slot stays empty when its thread never started or threw; otherwise it holds the fetch
    // result.
    std::vector<std::optional<ProcessResult<Bytes>>> results(count);
    std::vector<std::thread> workers;
    workers.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      const ByteSpan chunk = chunks[group + i];
      auto& slot = results[i];
      try {
        // Workers capture the slot and the request fields by reference. This stays valid because
        // every started worker is joined before results, workers or the loop body end.
        workers.emplace_back([&, chunk] {
          try {
            slot = job.enter(
                [&] { return fetch(client, *link, chunk.first, chunk.last, user_agent); });
          } catch (...) {
            // Any exception is kept inside the thread, because one escaping a std::thread would
            // terminate the process; the empty slot reports it instead.
            slot.reset();
          }
        });
      } catch (const std::system_error&) {
        // Not started: its empty slot reads as a failed worker below.
      }
    }
    // Every worker in the group finishes before any result is judged, so a failed chunk still
    // waits for its sibling.
    for (auto& worker : workers) worker.join();
    for (auto& slot : results) {
      // The first empty or failed slot aborts the whole track. The file keeps whatever earlier
      // groups wrote.
      if (!slot) return process_fail(failed("Range worker failed"));
      if (!*slot) return process_fail(slot->error());
    }
    // Chunks are written in plan order, so the file holds the init segment followed by the span's
    // bytes in sequence.
    for (auto& slot : results) {
      if (auto written = file.write(**slot); !written) return process_fail(written.error());
      // fetched is counted here on this thread, because the workers call fetch directly rather
      // than through Request.
      request.fetched += (*slot)->size();
    }
    const std::uint64_t group_end = chunks[group + count - 1].last;
    // done counts bytes up to the group's last chunk. Example: for span 0–9,999,999 with 65,536
    // overhead, the first group ends at 7,999,999, giving done 8,065,536 of 10,065,536, which is
    // 80%.
    const std::uint64_t done = (group_end - span->first) + overhead + 1;
    const std::uint64_t percent = percent_of(done, total);
    if (group_end == span->last || percent / 25 > last_logged / 25) {
      logger::write("Clip " + cut.id + ": " + name + " " + logger::bytes(done) + " / " +
                    logger::bytes(total) + " (" + std::to_string(percent) + "%)");
      last_logged = percent;
    }
    progress(done, total);
  }
  // A close error is reported here, whereas the destructor would ignore it.
  if (auto closed = file.close(); !closed) return process_fail(closed.error());
  // The second field is whether the first chosen fragment is the stream's first one.
  return TrackPiece{request.fetched, chosen->first == 0};
}

}  // namespace processor::fast
