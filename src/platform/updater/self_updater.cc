#include "platform/updater/self_updater.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/updater/bundle.h"
#include "platform/updater/minisign.h"
#include "platform/updater/semver.h"
#include "store/base/base64.h"
#include "store/base/files.h"

namespace updater {

namespace {

constexpr std::size_t kMaxManifest = 64 * 1024;
constexpr std::string_view kUnreadableManifest = "The update server sent an unreadable answer";

std::string trusted_comment(const platform::UpdateRelease& release, const Settings& settings) {
  return "Mivra " + release.version + " " + settings.platform;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

struct Sink {
  std::string* text = nullptr;  // or
  int fd = -1;
  std::uint64_t limit = 0;
  std::uint64_t received = 0;
  bool too_large = false;
  int write_error = 0;
};

size_t receive(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t bytes = size * count;
  if (sink->received + bytes > sink->limit) {
    sink->too_large = true;
    return 0;  // ends the transfer
  }
  sink->received += bytes;
  if (sink->text) {
    sink->text->append(data, bytes);
    return bytes;
  }
  size_t left = bytes;
  while (left > 0) {
    ssize_t wrote = ::write(sink->fd, data, left);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) {
      sink->write_error = errno;
      return 0;
    }
    data += wrote;
    left -= static_cast<size_t>(wrote);
  }
  return bytes;
}

struct Fetched {
  CURLcode code = CURLE_OK;
  long status = 0;
};

// One https GET into `sink`. The manifest follows no redirect; a package may
// follow https ones.
Fetched fetch(const std::string& url, Sink& sink, const Settings& settings, bool follow,
              std::optional<std::chrono::milliseconds> timeout) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return {CURLE_FAILED_INIT, 0};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 0L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, receive);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(sink.limit));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  if (timeout) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout->count()));
  // Fewer than one byte a second for the whole stall period ends the download.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings.stall.count()));
  std::string bundle;
  if (!settings.extra_ca.empty()) {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    const char* system = info && info->cainfo ? info->cainfo : "/etc/ssl/certs/ca-certificates.crt";
    bundle = files::read_all(system).value_or("") + "\n" +
             files::read_all(settings.extra_ca).value_or("");
    curl_blob blob{bundle.data(), bundle.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
  }
  Fetched fetched;
  fetched.code = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &fetched.status);
  return fetched;
}

std::string transfer_failure(const Fetched& fetched, const Sink& sink, std::string_view what) {
  if (sink.too_large) return "The " + std::string(what) + " is too large";
  if (sink.write_error) return files::error_text(sink.write_error);
  if (fetched.code == CURLE_OPERATION_TIMEDOUT) return "The " + std::string(what) + " stalled";
  if (fetched.code == CURLE_UNSUPPORTED_PROTOCOL) {
    return "The " + std::string(what) + " address must use https";
  }
  if (fetched.code == CURLE_FILESIZE_EXCEEDED) return "The " + std::string(what) + " is too large";
  return "Could not reach the update server";
}

// A downloaded package: its open file inside its own staging folder.
class Package final : public platform::UpdatePackage {
 public:
  Package(int fd, std::filesystem::path staging) : fd_(fd), staging_(std::move(staging)) {}
  ~Package() override {
    if (fd_ >= 0) ::close(fd_);
    std::error_code ec;
    std::filesystem::remove_all(staging_, ec);
  }
  int fd() const { return fd_; }
  const std::filesystem::path& staging() const { return staging_; }

 private:
  int fd_;
  std::filesystem::path staging_;
};

class SelfUpdater final : public platform::Updater {
 public:
  explicit SelfUpdater(Settings settings) : settings_(std::move(settings)) {}

  Result<std::optional<platform::UpdateRelease>> check(std::chrono::milliseconds timeout) override {
    std::string body;
    Sink sink{.text = &body, .limit = kMaxManifest};
    Fetched fetched = fetch(settings_.manifest_url, sink, settings_, false, timeout);
    if (fetched.code != CURLE_OK) {
      if (sink.too_large || fetched.code == CURLE_FILESIZE_EXCEEDED) {
        return fail(std::string(kUnreadableManifest));
      }
      return fail(transfer_failure(fetched, sink, "update check"));
    }
    if (fetched.status == 204) return std::optional<platform::UpdateRelease>{};
    if (fetched.status != 200) {
      return fail("The update server answered with status " + std::to_string(fetched.status));
    }
    return read_manifest(body, settings_);
  }

  Result<std::shared_ptr<platform::UpdatePackage>> download(
      const platform::UpdateRelease& release) override {
    if (!release.url.starts_with("https://")) {
      return fail(std::string("The update package address must use https"));
    }
    auto staging = make_staging(settings_.bundle);
    if (!staging) return fail(staging.error());
    int fd = ::open((*staging / "package.tar.gz").c_str(),
                    O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      int error = errno;
      std::error_code ec;
      std::filesystem::remove_all(*staging, ec);
      return fail(files::error_text(error));
    }
    // From here the package owns the file and the folder and removes both on failure.
    auto package = std::make_shared<Package>(fd, *staging);
    Sink sink{.fd = fd, .limit = settings_.max_package};
    Fetched fetched = fetch(release.url, sink, settings_, true, std::nullopt);
    if (fetched.code != CURLE_OK) return fail(transfer_failure(fetched, sink, "update download"));
    if (fetched.status != 200) {
      return fail("The update download answered with status " + std::to_string(fetched.status));
    }
    if (::fsync(fd) != 0) return fail(files::error_text(errno));
    if (Status checked = check_signature(release, fd); !checked) return fail(checked.error());
    return std::shared_ptr<platform::UpdatePackage>(package);
  }

  Status install(const platform::UpdateRelease& release, platform::UpdatePackage& handle) override {
    auto* package = dynamic_cast<Package*>(&handle);
    if (!package) return fail(std::string("The update package is not available"));
    std::error_code ec;
    if (!std::filesystem::is_regular_file(settings_.bundle / kBundleMarker, ec)) {
      return fail(std::string("This copy of Mivra cannot update itself"));
    }
    // Checked again from the open file: what is unpacked is what was verified.
    if (Status checked = check_signature(release, package->fd()); !checked) return checked;
    const std::filesystem::path fresh = package->staging() / "bundle";
    Status done = extract_bundle(package->fd(), fresh);
    if (done) done = swap_bundle(fresh, settings_.bundle);
    if (!done) std::filesystem::remove_all(fresh, ec);
    return done;
  }

 private:
  Status check_signature(const platform::UpdateRelease& release, int fd) {
    auto key = read_public_key(settings_.pubkey);
    if (!key) return fail(key.error());
    auto text = text::base64_decode(release.signature);
    if (!text) return fail(std::string("The update's signature is not readable"));
    auto signature = read_signature(*text);
    if (!signature) return fail(signature.error());
    auto digest = blake2b_of(fd);
    if (!digest) return fail(digest.error());
    return verify(*key, *signature, *digest, trusted_comment(release, settings_));
  }

  Settings settings_;
};

}  // namespace

Result<std::optional<platform::UpdateRelease>> read_manifest(std::string_view body,
                                                             const Settings& settings) {
  if (body.size() > kMaxManifest) return fail(std::string(kUnreadableManifest));
  nlohmann::json manifest = nlohmann::json::parse(body, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object())
    return fail(std::string(kUnreadableManifest));
  auto text = [&manifest](const char* key) -> std::optional<std::string> {
    auto found = manifest.find(key);
    if (found == manifest.end() || found->is_null()) return std::string();
    if (!found->is_string()) return std::nullopt;
    return found->get<std::string>();
  };
  auto version = text("version");
  auto notes = text("notes");
  auto date = text("pub_date");
  auto platforms = manifest.find("platforms");
  if (!version || !notes || !date || platforms == manifest.end() || !platforms->is_object()) {
    return fail(std::string(kUnreadableManifest));
  }
  auto offered = parse_version(*version);
  auto current = parse_version(settings.current_version);
  if (!offered || !current) return fail(std::string("The update server named an invalid version"));
  auto entry = platforms->find(settings.platform);
  if (compare(*offered, *current) != std::strong_ordering::greater || entry == platforms->end()) {
    return std::optional<platform::UpdateRelease>{};
  }
  if (!entry->is_object() || !entry->contains("url") || !(*entry)["url"].is_string() ||
      !entry->contains("signature") || !(*entry)["signature"].is_string()) {
    return fail(std::string(kUnreadableManifest));
  }
  std::string url = (*entry)["url"].get<std::string>();
  if (!url.starts_with("https://")) {
    return fail(std::string("The update package address must use https"));
  }
  platform::UpdateRelease release;
  release.current_version = settings.current_version;
  release.version = *version;
  release.date = *date;
  release.body = *notes;
  release.raw_json = std::string(body);
  release.url = std::move(url);
  release.signature = (*entry)["signature"].get<std::string>();
  return std::optional<platform::UpdateRelease>(std::move(release));
}

std::shared_ptr<platform::Updater> make_self_updater(Settings settings) {
  return std::make_shared<SelfUpdater>(std::move(settings));
}

}  // namespace updater
