/*
 * Fakes for the clipboard, opener and file-icon ports that record each request under a per-object
 * mutex and answer with whatever outcome the test configured. A test sets a failure (refuse,
 * fail_with) or the clipboard text first, drives the code under test, then reads back copies of
 * the recorded files, calls or rendered paths.
 */
#pragma once
// In-memory stand-ins for the clipboard, the opener and the file icon, which
// record what they were asked and answer what the test set.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clipboard.h"
#include "platform/file_icon.h"
#include "platform/opener.h"
#include "store/base/files.h"

namespace test_support {

class FakeClipboard : public platform::Clipboard {
 public:
  // When refused, the earlier list is left as it was, so files() still shows the last accepted
  // copy.
  Status copy_files(const std::vector<std::string>& paths) override {
    std::lock_guard lock(mutex_);
    if (refuse_) return fail("Could not copy files to the clipboard");
    files_ = paths;
    return {};
  }
  // Never fails; it returns whatever set_text last stored, or an empty string if it was never set.
  Result<std::string> text() override {
    std::lock_guard lock(mutex_);
    return text_;
  }
  void set_text(std::string text) {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
  }
  void refuse(bool refuse) {
    std::lock_guard lock(mutex_);
    refuse_ = refuse;
  }
  std::vector<std::string> files() const {
    std::lock_guard lock(mutex_);
    return files_;
  }

 private:
  // Mutable so the const readers can lock it; each reader returns a copy taken under the lock, so
  // tests can read while other threads call in.
  mutable std::mutex mutex_;
  std::vector<std::string> files_;
  std::string text_;
  bool refuse_ = false;
};

class FakeOpener : public platform::Opener {
 public:
  Status open_file(const std::string& path) override { return record("open " + path); }
  Status reveal_file(const std::string& path) override { return record("reveal " + path); }
  Status open_uri(const std::string& uri) override { return record("uri " + uri); }

  // Every call as "open <path>", "reveal <path>" or "uri <link>".
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void fail_with(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(text);
  }

 private:
  // The call is recorded before the failure check, so a failing open still appears in calls().
  Status record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    if (failure_) return fail(*failure_);
    return {};
  }
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::optional<std::string> failure_;
};

// Writes a fixed small PNG-signed file, or fails with the set text.
class FakeFileIcon : public platform::FileIcon {
 public:
  // The file is recorded even when failing; on success the image file holds the fixed bytes
  // written through files::write_durably, and that write's status is returned.
  Status render(const std::filesystem::path& file, const std::filesystem::path& image) override {
    std::lock_guard lock(mutex_);
    rendered_.push_back(file);
    if (failure_) return fail(*failure_);
    return files::write_durably(image, std::string("\x89PNG\r\n\x1a\n", 8) + "icon");
  }
  std::vector<std::filesystem::path> rendered() const {
    std::lock_guard lock(mutex_);
    return rendered_;
  }
  // Passing std::nullopt clears the failure, so later renders write again.
  void fail_with(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(text);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> rendered_;
  std::optional<std::string> failure_;
};

}  // namespace test_support
