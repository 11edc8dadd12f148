/*
 * Tests the updater in the order an update takes: strict version parsing and precedence, signature
 * checks over a file digest, manifest reading, unpacking an archive into staging and swapping it
 * into place, then the full check, download and install against a loopback HTTPS server.
 * make_package builds gzip tar archives from Entry lists, so each test shapes its own package.
 * Release ties a server, a signing key and an installed bundle together for make_self_updater.
 * Failures must leave the installed bundle unchanged and no staging folder behind.
 */
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include <nlohmann/json.hpp>

#include "net/https.h"
#include "platform/updater/bundle.h"
#include "platform/updater/minisign.h"
#include "platform/updater/self_updater.h"
#include "platform/updater/semver.h"
#include "store/base/base64.h"
#include "tests/support/api_server.h"
#include "tests/support/minisign_key.h"
#include "tests/support/silent_listener.h"
#include "tests/support/temp_dir.h"

namespace updater {
namespace {

using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

using test_support::SigningKey;

// Refused forms: empty, fewer or more than three parts, a leading v, leading zeros in numbers or
// numeric pre-release parts, an empty pre-release, build or identifier, and surrounding spaces.
TEST(Semver, ParsesStrictlyAndOrdersByPrecedence) {
  for (const char* bad : {"", "1", "1.2", "v1.2.3", "01.2.3", "1.2.3.4", "1.2.x", "1.2.3-",
                          "1.2.3-01", "1.2.3+", "1.2.3-a..b", " 1.2.3", "1.2.3 "}) {
    EXPECT_FALSE(parse_version(bad).has_value()) << bad;
  }
  // Each is below the next.
  const char* ascending[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                             "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                             "1.0.1",        "1.1.2",         "1.10.0",           "2.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto low = parse_version(ascending[i]);
    auto high = parse_version(ascending[i + 1]);
    ASSERT_TRUE(low && high) << ascending[i] << " " << ascending[i + 1];
    EXPECT_EQ(compare(*low, *high), std::strong_ordering::less) << ascending[i];
    EXPECT_EQ(compare(*high, *low), std::strong_ordering::greater) << ascending[i];
  }
  // Build metadata after + plays no part in ordering.
  EXPECT_EQ(compare(*parse_version("1.2.3+build.5"), *parse_version("1.2.3")),
            std::strong_ordering::equal);
}

TEST(Minisign, AcceptsOnlyThePrehashedSignatureOfTheRightKeyAndRelease) {
  TempDir dir;
  SigningKey key;
  SigningKey foreign;
  const std::filesystem::path file = dir / "package.tar.gz";
  // The tampered copy below differs from this content only in its last byte.
  write_file(file, std::string(100'000, 'x') + "package bytes");
  const std::string comment = "Mivra 1.2.0 linux-x86_64";

  // Follows the whole verification path: parse the key and the signature, hash the file with
  // blake2b_of, then verify against the expected trusted comment.
  auto check = [&](const std::string& signature_b64, const std::filesystem::path& signed_file,
                   const std::string& expected_comment) -> Status {
    auto public_key = read_public_key(key.pubkey());
    if (!public_key) return fail(public_key.error());
    auto signature = read_signature(*text::base64_decode(signature_b64));
    if (!signature) return fail(signature.error());
    int fd = ::open(signed_file.c_str(), O_RDONLY | O_CLOEXEC);
    auto digest = blake2b_of(fd);
    ::close(fd);
    if (!digest) return fail(digest.error());
    return verify(*public_key, *signature, *digest, expected_comment);
  };

  EXPECT_TRUE(check(key.sign(file, comment), file, comment).has_value());

  std::filesystem::path tampered = dir / "tampered.tar.gz";
  write_file(tampered, std::string(100'000, 'x') + "package bytez");
  EXPECT_EQ(check(key.sign(file, comment), tampered, comment).error(),
            "The update's signature is not valid");
  // The file matches, but a comment for another release is refused with its own error.
  EXPECT_EQ(check(key.sign(file, "Mivra 1.1.0 linux-x86_64"), file, comment).error(),
            "The update's signature is for another release");
  EXPECT_EQ(check(foreign.sign(file, comment), file, comment).error(),
            "The update was signed with another key");
  // A true third argument makes a signature whose algorithm verify refuses.
  EXPECT_EQ(check(key.sign(file, comment, true), file, comment).error(),
            "The update's signature uses an unsupported algorithm");

  // A trusted comment changed after signing breaks the global signature.
  std::string text = *text::base64_decode(key.sign(file, comment));
  std::string forged = text;
  // 18 is the length of the newline plus "trusted comment: ", so the replacement starts at the
  // comment text itself; verifying against the forged comment still fails.
  forged.replace(forged.find("\ntrusted comment: ") + 18, comment.size(),
                 "Mivra 9.9.9 linux-x86_64");
  EXPECT_EQ(check(text::base64_encode(forged), file, "Mivra 9.9.9 linux-x86_64").error(),
            "The update's signature is not valid");

  EXPECT_FALSE(read_public_key("not base64!").has_value());
  EXPECT_FALSE(read_signature("untrusted comment: x\nAAAA\n").has_value());
}

// read_manifest returns an error for unusable input, an empty optional when there is no newer
// release for linux-x86_64, or the offered release.
TEST(Manifest, OffersOnlyANewerReleaseForThisPlatformOverHttps) {
  Settings settings;
  settings.current_version = "1.1.2";
  auto manifest = [](std::string version, std::string url = "https://cdn.example/m.tar.gz") {
    return nlohmann::json{{"version", version},
                          {"notes", "Notes"},
                          {"pub_date", "2026-12-01T00:00:00Z"},
                          {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", "c2ln"}}}}}};
  };
  struct Case {
    std::string name;
    std::string body;
    std::string outcome;  // "update", "none" or the error
  };
  nlohmann::json other_platform = manifest("1.2.0");
  other_platform["platforms"] = {{"darwin-aarch64", {{"url", "https://x/y"}, {"signature", "s"}}}};
  nlohmann::json no_platforms = manifest("1.2.0");
  no_platforms.erase("platforms");
  // Only a strictly newer version is offered, and a pre-release of the current version ranks
  // older. A missing platform entry means none, while a missing platforms key is unreadable. A
  // package URL over http is an error. The 70 KiB body is valid JSON with leading spaces, so only
  // its size can make it unreadable.
  const Case cases[] = {
      {"newer", manifest("1.2.0").dump(), "update"},
      {"same", manifest("1.1.2").dump(), "none"},
      {"older", manifest("1.0.9").dump(), "none"},
      {"pre-release of the same", manifest("1.1.2-rc.1").dump(), "none"},
      {"other platform", other_platform.dump(), "none"},
      {"bad version", manifest("v1.2.0").dump(), "The update server named an invalid version"},
      {"http package", manifest("1.2.0", "http://cdn.example/m.tar.gz").dump(),
       "The update package address must use https"},
      {"not json", "<html>", "The update server sent an unreadable answer"},
      {"array", "[]", "The update server sent an unreadable answer"},
      {"no platforms", no_platforms.dump(), "The update server sent an unreadable answer"},
      {"huge", std::string(70 * 1024, ' ') + manifest("1.2.0").dump(),
       "The update server sent an unreadable answer"},
  };
  for (const Case& c : cases) {
    auto read = read_manifest(c.body, settings);
    if (c.outcome == "update") {
      ASSERT_TRUE(read && *read) << c.name;
      EXPECT_EQ((*read)->version, "1.2.0");
      EXPECT_EQ((*read)->current_version, "1.1.2");
      EXPECT_EQ((*read)->body, "Notes");
      // raw_json keeps the body exactly as it was received.
      EXPECT_EQ((*read)->raw_json, c.body);
    } else if (c.outcome == "none") {
      ASSERT_TRUE(read.has_value()) << c.name << ": " << read.error();
      EXPECT_FALSE(read->has_value()) << c.name;
    } else {
      ASSERT_FALSE(read.has_value()) << c.name;
      EXPECT_EQ(read.error(), c.outcome) << c.name;
    }
  }
}

// ---- Packages -------------------------------------------------------------------

struct Entry {
  std::string name;
  // type and perm take libarchive's AE_IF file types and permission bits; the defaults give a
  // plain 0644 file.
  mode_t type = AE_IFREG;
  mode_t perm = 0644;
  std::string data;
  std::string link;      // symbolic link target
  std::string hardlink;  // hard link target
};

// Writes the entries into a gzip-compressed restricted pax tar at file and returns that path.
std::filesystem::path make_package(const std::filesystem::path& file,
                                   const std::vector<Entry>& entries) {
  archive* writer = archive_write_new();
  archive_write_add_filter_gzip(writer);
  archive_write_set_format_pax_restricted(writer);
  EXPECT_EQ(archive_write_open_filename(writer, file.c_str()), ARCHIVE_OK);
  for (const Entry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, e.perm);
    // The size comes from data, so folders, links and devices declare zero.
    archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
    if (!e.link.empty()) archive_entry_set_symlink(entry, e.link.c_str());
    if (!e.hardlink.empty()) archive_entry_set_hardlink(entry, e.hardlink.c_str());
    archive_write_header(writer, entry);
    if (!e.data.empty()) archive_write_data(writer, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  archive_write_close(writer);
  archive_write_free(writer);
  return file;
}

// A minimal accepted bundle: the root folder, an executable launcher, the marker file holding the
// version, and a tools folder with one tool.
std::vector<Entry> good_bundle(const std::string& version) {
  return {{"./", AE_IFDIR, 0755},
          {"./mivra", AE_IFREG, 0755, "#!/bin/sh\necho " + version + "\n"},
          {"./.mivra-bundle", AE_IFREG, 0644, version},
          {"./tools/", AE_IFDIR, 0755},
          {"./tools/yt-dlp", AE_IFREG, 0755, "tool"}};
}

// Every file below `folder` with its bytes, to see that nothing changed.
std::map<std::string, std::string> tree(const std::filesystem::path& folder) {
  // Folders map to "/", so their presence is compared without any content.
  std::map<std::string, std::string> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    out[std::filesystem::relative(entry.path(), folder).string()] =
        entry.is_regular_file() ? read_file(entry.path()) : "/";
  }
  return out;
}

// Each case appends one entry to an otherwise good bundle, and extraction must fail naming that
// entry. Refused entries: parent steps, absolute paths, symlinks, hard links, devices, FIFOs and
// setuid bits. A path that repeats an earlier one fails with the system's "File exists" text.
TEST(Bundle, HostilePackagesAreRefusedWholeAndLeaveNothingBehind) {
  struct Case {
    std::string name;
    std::vector<Entry> extra;
    std::string error;
  };
  const Case cases[] = {
      {"parent",
       {{"../evil", AE_IFREG, 0644, "x"}},
       "The update package holds an unsafe entry: ../evil"},
      {"inner parent",
       {{"tools/../../evil", AE_IFREG, 0644, "x"}},
       "The update package holds an unsafe entry: tools/../../evil"},
      {"absolute",
       {{"/tmp/evil", AE_IFREG, 0644, "x"}},
       "The update package holds an unsafe entry: /tmp/evil"},
      {"symlink",
       {{"escape", AE_IFLNK, 0777, "", "/etc"}},
       "The update package holds an unsafe entry: escape"},
      {"hard link",
       {{"again", AE_IFREG, 0644, "", "", "mivra"}},
       "The update package holds an unsafe entry: again"},
      {"device", {{"disk", AE_IFCHR, 0644}}, "The update package holds an unsafe entry: disk"},
      {"fifo", {{"pipe", AE_IFIFO, 0644}}, "The update package holds an unsafe entry: pipe"},
      {"setuid",
       {{"root", AE_IFREG, 04755, "x"}},
       "The update package holds an unsafe entry: root"},
      {"twice", {{"./mivra", AE_IFREG, 0755, "again"}}, "File exists (os error 17)"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::vector<Entry> entries = good_bundle("2.0.0");
    entries.insert(entries.end(), c.extra.begin(), c.extra.end());
    auto package = make_package(dir / "package.tar.gz", entries);
    int fd = ::open(package.c_str(), O_RDONLY | O_CLOEXEC);
    Status extracted = extract_bundle(fd, dir / "staging");
    ::close(fd);
    ASSERT_FALSE(extracted.has_value()) << c.name;
    EXPECT_EQ(extracted.error(), c.error) << c.name;
    EXPECT_FALSE(std::filesystem::exists(dir / "evil")) << c.name;
    // The absolute entry must not have landed at its own path either.
    EXPECT_FALSE(std::filesystem::exists("/tmp/evil")) << c.name;
  }

  TempDir dir;
  // Without the marker file the archive is refused, even though its one entry is otherwise
  // allowed.
  auto unmarked = make_package(dir / "unmarked.tar.gz", {{"mivra", AE_IFREG, 0755, "x"}});
  int fd = ::open(unmarked.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(extract_bundle(fd, dir / "staging").error(),
            "The update package is not a Mivra bundle");
  ::close(fd);
  // Bytes that are not an archive at all must also fail.
  write_file(dir / "garbage.tar.gz", "not an archive at all");
  fd = ::open((dir / "garbage.tar.gz").c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_FALSE(extract_bundle(fd, dir / "staging2").has_value());
  ::close(fd);
}

TEST(Bundle, SwapPutsTheNewTreeInPlaceAndRemovesTheOld) {
  TempDir dir;
  std::filesystem::path bundle = dir / "Mivra";
  std::filesystem::create_directories(bundle);
  write_file(bundle / "mivra", "old");
  write_file(bundle / "old-only", "old");
  auto package = make_package(dir / "p.tar.gz", good_bundle("2.0.0"));
  // make_staging must create its folder beside the bundle, in the same parent folder.
  auto staging = make_staging(bundle);
  ASSERT_TRUE(staging.has_value());
  EXPECT_EQ(staging->parent_path(), dir.path());
  int fd = ::open(package.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_TRUE(extract_bundle(fd, *staging / "bundle").has_value());
  ::close(fd);
  // The swap replaces the whole tree: files only the old bundle had are gone, the archive's
  // execute bit survives, and the extracted folder is used up.
  ASSERT_TRUE(swap_bundle(*staging / "bundle", bundle).has_value());
  EXPECT_EQ(read_file(bundle / ".mivra-bundle"), "2.0.0");
  EXPECT_EQ(read_file(bundle / "tools" / "yt-dlp"), "tool");
  EXPECT_TRUE((std::filesystem::status(bundle / "mivra").permissions() &
               std::filesystem::perms::owner_exec) != std::filesystem::perms::none);
  EXPECT_FALSE(std::filesystem::exists(bundle / "old-only"));
  EXPECT_FALSE(std::filesystem::exists(*staging / "bundle"));

  // remove_stale_staging deletes the leftover staging folder but leaves the bundle in place.
  remove_stale_staging(bundle);
  EXPECT_FALSE(std::filesystem::exists(*staging));
  EXPECT_TRUE(std::filesystem::exists(bundle / "mivra"));
}

// ---- Check, download and install against a loopback server -----------------------

struct Release {
  // dir is declared before bundle, so it is already built when bundle is computed from it. The
  // bundle starts at 1.1.2, and the server offers 1.2.0, signed by key.
  TempDir dir;
  test_support::ApiServer server;
  SigningKey key;
  std::filesystem::path bundle = dir / "Mivra";
  // The handlers read package, signature and stall_seconds on every request, so a test can change
  // them after construction.
  std::string package;  // served bytes
  std::string signature;
  // When non-zero, /package sends its headers and then waits this many seconds before the body.
  int stall_seconds = 0;

  Release() {
    std::filesystem::create_directories(bundle);
    write_file(bundle / "mivra", "old");
    write_file(bundle / ".mivra-bundle", "1.1.2");
    auto file = make_package(dir / "served.tar.gz", good_bundle("1.2.0"));
    package = read_file(file);
    signature = key.sign(file, "Mivra 1.2.0 linux-x86_64");
    server.http().Get("/api/releases/update/", [this](const httplib::Request&,
                                                      httplib::Response& response) {
      // The manifest is built on each request, so it carries whatever signature is set at that
      // moment.
      nlohmann::json manifest = {
          {"version", "1.2.0"},
          {"notes", "Faster"},
          {"pub_date", "2026-12-01T00:00:00Z"},
          {"platforms",
           {{"linux-x86_64", {{"url", server.base() + "/package"}, {"signature", signature}}}}}};
      response.set_content(manifest.dump(), "application/json");
    });
    server.http().Get("/package", [this](const httplib::Request&, httplib::Response& response) {
      if (stall_seconds == 0) {
        response.set_content(package, "application/gzip");
        return;
      }
      response.set_content_provider(
          package.size(), "application/gzip",
          [this](size_t offset, size_t, httplib::DataSink& sink) {
            // Headers out, then silence longer than the client's stall limit.
            if (offset == 0) std::this_thread::sleep_for(std::chrono::seconds(stall_seconds));
            sink.write(package.data() + offset, package.size() - offset);
            return true;
          });
    });
  }

  // stall is the client's limit for a silent download; extra_ca lets the client trust the test
  // server's certificate.
  std::shared_ptr<platform::Updater> updater(
      std::chrono::seconds stall = std::chrono::seconds(30)) {
    Settings settings;
    settings.manifest_url = server.base() + "/api/releases/update/";
    settings.pubkey = key.pubkey();
    settings.current_version = "1.1.2";
    settings.bundle = bundle;
    settings.extra_ca = server.ca();
    settings.stall = stall;
    return make_self_updater(settings);
  }

  // Nothing but the bundle, the served files and the key folder beside it.
  bool no_staging_left() const {
    // Staging folders are recognised by the .mivra-update- prefix.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      if (entry.path().filename().string().starts_with(".mivra-update-")) return false;
    }
    return true;
  }
};

TEST(SelfUpdater, ChecksDownloadsAndInstallsASignedRelease) {
  Release release;
  auto updater = release.updater();
  auto found = updater->check(std::chrono::seconds(10));
  ASSERT_TRUE(found && *found) << (found ? "none" : found.error());
  EXPECT_EQ((*found)->version, "1.2.0");
  auto package = updater->download(**found);
  ASSERT_TRUE(package.has_value()) << package.error();
  // The staging folder exists for as long as the downloaded package is held.
  EXPECT_FALSE(release.no_staging_left());
  ASSERT_TRUE(updater->install(**found, **package).has_value());
  EXPECT_EQ(read_file(release.bundle / ".mivra-bundle"), "1.2.0");
  package->reset();
  EXPECT_TRUE(release.no_staging_left());
}

TEST(SelfUpdater, RefusedPackagesReplaceNothingAndLeaveNoStaging) {
  struct Case {
    std::string name;
    std::function<void(Release&)> spoil;
    std::string error;
  };
  // Each spoil runs after Release is built and before the updater asks. Tampering flips one bit of
  // the middle byte, a fresh key signs the right file, and a 4-second stall runs against the
  // 1-second limit.
  const Case cases[] = {
      {"tampered", [](Release& r) { r.package[r.package.size() / 2] ^= 0x20; },
       "The update's signature is not valid"},
      {"foreign key",
       [](Release& r) {
         // A new key signs the untouched file, so only the key differs.
         r.signature = SigningKey().sign(r.dir / "served.tar.gz", "Mivra 1.2.0 linux-x86_64");
       },
       "The update was signed with another key"},
      {"stalled", [](Release& r) { r.stall_seconds = 4; }, "The update download stalled"},
  };
  for (const Case& c : cases) {
    Release release;
    auto before = tree(release.bundle);
    c.spoil(release);
    auto updater = release.updater(std::chrono::seconds(1));
    auto found = updater->check(std::chrono::seconds(10));
    ASSERT_TRUE(found && *found) << c.name;
    auto package = updater->download(**found);
    ASSERT_FALSE(package.has_value()) << c.name;
    EXPECT_EQ(package.error(), c.error) << c.name;
    // A refused download leaves every file of the bundle byte for byte as it was.
    EXPECT_EQ(tree(release.bundle), before) << c.name;
    EXPECT_TRUE(release.no_staging_left()) << c.name;
  }
}

TEST(SelfUpdater, ABundleWithoutTheMarkerIsNeverReplaced) {
  Release release;
  std::filesystem::remove(release.bundle / ".mivra-bundle");
  auto before = tree(release.bundle);
  auto updater = release.updater();
  auto found = updater->check(std::chrono::seconds(10));
  ASSERT_TRUE(found && *found);
  auto package = updater->download(**found);
  ASSERT_TRUE(package.has_value());
  // Check and download succeed, but install refuses a bundle without the marker file and changes
  // nothing.
  EXPECT_EQ(updater->install(**found, **package).error(),
            "This copy of Mivra cannot update itself");
  EXPECT_EQ(tree(release.bundle), before);
}

// The update server accepts and never answers, and the stall limit outlasts
// the test: a check or download in flight ends only by the halt, at quit.
TEST(SelfUpdater, AHaltEndsACheckOrDownloadInFlight) {
  struct Case {
    std::string name;
    std::function<std::string(platform::Updater&, const std::string& origin)> run;
  };
  const Case cases[] = {
      {"check",
       [](platform::Updater& updater, const std::string&) {
         auto found = updater.check(std::chrono::hours(24));
         return found ? std::string("answered") : found.error();
       }},
      {"download",
       [](platform::Updater& updater, const std::string& origin) {
         platform::UpdateRelease release;
         release.url = origin + "/package";
         auto package = updater.download(release);
         return package ? std::string("downloaded") : package.error();
       }},
  };
  for (const Case& c : cases) {
    Release release;
    test_support::SilentListener silent;
    // The halt is shared with the updater through its settings, and halting it from this thread
    // must end the call that is blocked on the other.
    auto halt = std::make_shared<net::Halt>();
    Settings settings;
    settings.manifest_url = silent.origin() + "/api/releases/update/";
    settings.pubkey = release.key.pubkey();
    settings.current_version = "1.1.2";
    settings.bundle = release.bundle;
    settings.stall = std::chrono::hours(1);
    settings.halt = halt;
    auto updater = make_self_updater(settings);
    std::string error;
    std::thread running([&] { error = c.run(*updater, silent.origin()); });
    // Halting only after the connection is open means the halt meets a request already in flight.
    EXPECT_TRUE(silent.wait_until_open(1)) << c.name;
    halt->halt();
    running.join();
    // A halted call reports the same error as an unreachable server, and leaves no staging behind.
    EXPECT_EQ(error, "Could not reach the update server") << c.name;
    EXPECT_TRUE(release.no_staging_left()) << c.name;
  }
}

}  // namespace
}  // namespace updater
