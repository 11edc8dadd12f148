#pragma once
// A product-API fixture: a fresh home, a loopback HTTPS server, a real store
// file, a settings file, machine facts from test files and a captured log.
#include <gtest/gtest.h>

#include "store/database.h"
#include "store/logger.h"
#include "store/settings.h"
#include "telemetry/context.h"
#include "tests/support/api_server.h"
#include "tests/support/temp_dir.h"

namespace test_support {

class TelemetryFixture : public ::testing::Test {
 protected:
  TelemetryFixture()
      : log_(home.root() / "test.log", [] { return logger::LocalTime{}; }),
        store(database::Database::open(home.root() / "data" / "mivra.db").value()) {
    write_file(home.root() / "machine-id", "0123456789abcdef0123456789abcdef\n");
    write_file(home.root() / "product_name", "Test Machine\n");
    write_file(home.root() / "os-release", "VERSION_ID=\"12\"\n");
    context = telemetry::make_context(
        std::make_shared<settings::SettingsFile>(home.root() / "settings" / "settings.json"));
    context.api = server.config();
    context.analytics = server.config();
    context.app_version = "1.1.2";
    context.device = telemetry::DeviceSources{
        home.root() / "machine-id", home.root() / "product_name", home.root() / "os-release"};
  }

  // Each prepared state goes into a file of its own with a handle of its own,
  // as a store once loaded keeps its copy.
  void write_settings(const std::string& text) {
    context.settings = std::make_shared<settings::SettingsFile>(
        home.root() / ("settings-" + std::to_string(++settings_files_)) / "settings.json");
    write_file(context.settings->path(), text);
  }
  std::string settings_text() const { return read_file(context.settings->path()); }
  json::Value settings() const { return json::Value::parse(settings_text()); }
  std::string log_text() const { return read_file(home.root() / "test.log"); }

  ScopedHome home;
  ApiServer server;

 private:
  logger::ScopedOverride log_;
  int settings_files_ = 0;

 protected:
  database::Database store;
  telemetry::Context context;
};

// Stored settings and the installation id that reports carry for them: a text
// id as it is, anything else the id of a device not installed yet.
struct StoredInstallationId {
  const char* settings;
  const char* id;
};
inline constexpr StoredInstallationId kStoredInstallationIds[] = {
    {R"({"installationId":"inst-9"})", "inst-9"},
    {R"({"installationId":""})", ""},
    {R"({"installationId":12})", "desktop-before-install"},
    {"{}", "desktop-before-install"},
};

}  // namespace test_support
