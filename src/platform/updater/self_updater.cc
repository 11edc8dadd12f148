/*
 * Implements the updater over https with curl. `check` fetches and parses the manifest through
 * `read_manifest`, and `download` streams the package into a fresh staging folder and verifies its
 * minisign signature. `install` verifies the same open file again, unpacks it, and swaps it over
 * the bundle. Between `download` and `install`, a Package handle holds the file descriptor and the
 * staging folder, and removes both when the last reference goes. Both fetches share one trust
 * store built at construction and the stall, size and halt rules from Settings.
 */
#include "platform/updater/self_updater.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <nlohmann/json.hpp>

#include "net/https.h"
#include "platform/updater/bundle.h"
#include "platform/updater/minisign.h"
#include "platform/updater/semver.h"
#include "store/base/base64.h"
#include "store/base/files.h"

namespace updater {

namespace {

// The manifest is limited to 64 KiB, both during transfer and again in read_manifest.
constexpr std::size_t kMaxManifest = 64 * 1024;
constexpr std::string_view kUnreadableManifest = "The update server sent an unreadable answer";

// The text the signer must have put in the trusted comment. For release version "1.4.0" on the
// default platform, it is the fixed product word, then "1.4.0", then "linux-x86_64", separated by
// spaces.
std::string trusted_comment(const platform::UpdateRelease& release, const Settings& settings) {
  return "Mivra " + release.version + " " + settings.platform;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

struct Fetched {
  CURLcode code = CURLE_OK;
  long status = 0;
};

// The manifest follows no redirect; a package may follow https ones. Either
// ends once no byte came for the stall period.
net::Policy fetch_policy(const Settings& settings, bool follow,
                         std::optional<std::chrono::milliseconds> timeout, std::uint64_t cap) {
  // A download passes no timeout, so total_timeout is zero. The manifest gets the caller's timeout
  // and never follows redirects.
  return net::Policy{.max_redirects = follow ? 5 : 0,
                     .connect_timeout = std::chrono::seconds(30),
                     .total_timeout = timeout.value_or(std::chrono::milliseconds(0)),
                     .stall_limit = settings.stall,
                     .body_cap = cap,
                     .halt = settings.halt};
}

// One https GET into `sink`, which takes no more than the policy's cap.
Fetched fetch(const std::string& url, net::BodySink& sink, const net::Policy& policy,
              const net::Trust& trust) {
  // The sink gets the same cap as the policy, so an oversized body is caught whether curl or the
  // sink notices first.
  sink.cap = policy.body_cap;
  if (!net::init()) return {CURLE_FAILED_INIT, 0};
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return {CURLE_FAILED_INIT, 0};
  CURL* c = curl.get();
  if (!net::configure(c, policy, nullptr) || !net::use_trust(c, trust) ||
      !net::receive_into(c, sink) || curl_easy_setopt(c, CURLOPT_URL, url.c_str()) != CURLE_OK) {
    return {CURLE_FAILED_INIT, 0};
  }
  Fetched fetched;
  fetched.code = curl_easy_perform(c);
  // The HTTP status is read even after a transfer error, and stays 0 when no response arrived.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &fetched.status);
  return fetched;
}

std::string transfer_failure(const Fetched& fetched, const net::BodySink& sink,
                             std::string_view what) {
  // Sink flags are checked first, because an aborted write surfaces from curl as a generic write
  // error.
  if (sink.too_large) return "The " + std::string(what) + " is too large";
  if (sink.write_error) return files::error_text(sink.write_error);
  if (fetched.code == CURLE_OPERATION_TIMEDOUT) return "The " + std::string(what) + " stalled";
  if (fetched.code == CURLE_UNSUPPORTED_PROTOCOL) {
    return "The " + std::string(what) + " address must use https";
  }
  if (fetched.code == CURLE_FILESIZE_EXCEEDED) return "The " + std::string(what) + " is too large";
  // Any other curl failure, such as DNS, TLS or a refused connection, falls through to this
  // message.
  return "Could not reach the update server";
}

// A downloaded package: its open file inside its own staging folder.
class Package final : public platform::UpdatePackage {
 public:
  // Takes ownership of `fd` and of the whole staging folder, which holds the package file and,
  // after install, the unpacked tree.
  Package(int fd, std::filesystem::path staging) : fd_(fd), staging_(std::move(staging)) {}
  ~Package() override {
    if (fd_ >= 0) ::close(fd_);
    std::error_code ec;
    // Removing the staging folder also clears a failed or leftover extraction. Errors are ignored.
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
  // The extra CA file is read once here. If it cannot be read, trust_ is built without it.
  explicit SelfUpdater(Settings settings)
      : settings_(std::move(settings)),
        trust_(net::Trust::with_extra_if_readable(settings_.extra_ca)) {}

  Result<std::optional<platform::UpdateRelease>> check(std::chrono::milliseconds timeout) override {
    std::string body;
    net::BodySink sink{.text = &body};
    Fetched fetched = fetch(settings_.manifest_url, sink,
                            fetch_policy(settings_, false, timeout, kMaxManifest), trust_);
    if (fetched.code != CURLE_OK) {
      // A manifest that is too large is reported as unreadable rather than "too large", the same
      // way read_manifest treats it.
      if (sink.too_large || fetched.code == CURLE_FILESIZE_EXCEEDED) {
        return fail(std::string(kUnreadableManifest));
      }
      return fail(transfer_failure(fetched, sink, "update check"));
    }
    // A 204 answer means no update is offered, and no body is parsed.
    if (fetched.status == 204) return std::optional<platform::UpdateRelease>{};
    if (fetched.status != 200) {
      return fail("The update server answered with status " + std::to_string(fetched.status));
    }
    return read_manifest(body, settings_);
  }

  Result<std::shared_ptr<platform::UpdatePackage>> download(
      const platform::UpdateRelease& release) override {
    // The address is checked again here, since the release may not come from read_manifest.
    if (!release.url.starts_with("https://")) {
      return fail(std::string("The update package address must use https"));
    }
    auto staging = make_staging(settings_.bundle);
    if (!staging) return fail(staging.error());
    // O_EXCL inside a folder that mkdtemp has just made guarantees a new file, owned only by this
    // user.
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
    net::BodySink sink{.fd = fd};
    Fetched fetched =
        fetch(release.url, sink, fetch_policy(settings_, true, std::nullopt, settings_.max_package),
              trust_);
    if (fetched.code != CURLE_OK) return fail(transfer_failure(fetched, sink, "update download"));
    if (fetched.status != 200) {
      return fail("The update download answered with status " + std::to_string(fetched.status));
    }
    // The data is flushed before hashing, so the bytes that were verified are the ones on disk.
    if (::fsync(fd) != 0) return fail(files::error_text(errno));
    // A package is only handed out after its signature checks out.
    if (Status checked = check_signature(release, fd); !checked) return fail(checked.error());
    return std::shared_ptr<platform::UpdatePackage>(package);
  }

  Status install(const platform::UpdateRelease& release, platform::UpdatePackage& handle) override {
    // Only handles made by this updater carry the descriptor and the staging folder, so any other
    // handle is refused.
    auto* package = dynamic_cast<Package*>(&handle);
    if (!package) return fail(std::string("The update package is not available"));
    std::error_code ec;
    // Without the marker, the running folder is not treated as a replaceable bundle.
    if (!std::filesystem::is_regular_file(settings_.bundle / kBundleMarker, ec)) {
      return fail(std::string("This copy of Mivra cannot update itself"));
    }
    // Checked again from the open file: what is unpacked is what was verified.
    if (Status checked = check_signature(release, package->fd()); !checked) return checked;
    // `fresh` lies inside the staging folder beside the bundle, so swap_bundle's renames stay on
    // one file system.
    const std::filesystem::path fresh = package->staging() / "bundle";
    Status done = extract_bundle(package->fd(), fresh);
    if (done) done = swap_bundle(fresh, settings_.bundle);
    // A failed extraction or swap leaves a partial tree, which is removed here. The staging folder
    // itself goes when the Package is dropped.
    if (!done) std::filesystem::remove_all(fresh, ec);
    return done;
  }

 private:
  // The key is parsed again on every call. `release.signature` is base64 of the whole .minisig
  // text, so it is decoded twice: once here and once per line inside read_signature.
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
  // The same trust store serves every check and download.
  net::Trust trust_;  // read once, for every check and download
};

}  // namespace

Result<std::optional<platform::UpdateRelease>> read_manifest(std::string_view body,
                                                             const Settings& settings) {
  // The same limit is applied here for bodies that do not arrive through check.
  if (body.size() > kMaxManifest) return fail(std::string(kUnreadableManifest));
  // Parsing without exceptions yields a discarded value on bad JSON instead of throwing.
  nlohmann::json manifest = nlohmann::json::parse(body, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object())
    return fail(std::string(kUnreadableManifest));
  // A missing or null field reads as an empty string, and any other non-string value fails. For
  // example, an absent "notes" gives empty notes, while "notes": 5 makes the manifest unreadable.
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
  // Both versions must parse, even when this platform is not listed.
  if (!offered || !current) return fail(std::string("The update server named an invalid version"));
  auto entry = platforms->find(settings.platform);
  // An equal or older version, or a manifest that does not list this platform, means "no update"
  // rather than an error.
  if (compare(*offered, *current) != std::strong_ordering::greater || entry == platforms->end()) {
    return std::optional<platform::UpdateRelease>{};
  }
  // Once an update is offered, its entry must have string "url" and "signature" fields.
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
  // The body is kept exactly as it was served.
  release.raw_json = std::string(body);
  release.url = std::move(url);
  release.signature = (*entry)["signature"].get<std::string>();
  return std::optional<platform::UpdateRelease>(std::move(release));
}

// Each call builds an independent updater with its own trust store.
std::shared_ptr<platform::Updater> make_self_updater(Settings settings) {
  return std::make_shared<SelfUpdater>(std::move(settings));
}

}  // namespace updater
