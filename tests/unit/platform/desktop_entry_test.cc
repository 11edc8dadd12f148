// The desktop entry and its session bus service file: their text (Exec quoted
// whatever the path holds), when they are written again, and which copies
// write them at all.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "desktop_setup/setup.h"
#include "platform/desktop_entry.h"
#include "store/settings.h"
#include "tests/support/desktop_entry_reader.h"
#include "tests/support/desktop_fakes.h"
#include "tests/support/platform_fakes.h"
#include "tests/support/temp_dir.h"

namespace platform {
namespace {

// Every test uses this spec and varies only the program path. Each icon is a size folder, an
// extension and its bytes.
DesktopEntrySpec spec_for(std::filesystem::path program) {
  return DesktopEntrySpec{
      .app_id = "app.mivra.desktop",
      .name = "Mivra",
      .program = std::move(program),
      .window_class = "Mivra",
      .icons = {{"256x256", ".png", "png bytes"}, {"scalable", ".svg", "<svg/>"}},
  };
}

// Path where registration is expected to put the entry, under applications and named by the app
// id.
std::filesystem::path entry_file(const std::filesystem::path& data) {
  return data / "applications" / "app.mivra.desktop.desktop";
}

// The bus service file sits under dbus-1/services and is named by the app id.
std::filesystem::path service_file(const std::filesystem::path& data) {
  return data / "dbus-1" / "services" / "app.mivra.desktop.service";
}

// Only the 256x256 PNG is checked for replacement; the scalable SVG is read only once.
std::filesystem::path png_file(const std::filesystem::path& data) {
  return data / "icons" / "hicolor" / "256x256" / "apps" / "app.mivra.desktop.png";
}

// A rewrite renames a new file into place, so the inode tells whether one happened.
ino_t inode(const std::filesystem::path& file) {
  struct stat st {};
  // Returns 0 for a missing file, so a file that was removed and then written again counts as
  // replaced.
  return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Exec is double-quoted even when the path needs no quoting, and Icon is the bare app id rather
// than a file path.
TEST(DesktopEntry, TextNamesTheAppItsIconAndWindowClass) {
  auto text = desktop_entry_text(spec_for("/opt/mivra/mivra"));
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text,
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Version=1.0\n"
            "Name=Mivra\n"
            "Exec=\"/opt/mivra/mivra\"\n"
            "Icon=app.mivra.desktop\n"
            "Terminal=false\n"
            "Categories=AudioVideo;Video;\n"
            "StartupNotify=true\n"
            "StartupWMClass=Mivra\n"
            "DBusActivatable=true\n");
}

// The service file repeats the same quoted Exec under the app id as its bus name.
TEST(DesktopEntry, ServiceFileNamesTheAppIdAndStartsTheProgram) {
  auto text = bus_service_text(spec_for("/opt/mivra/mivra"));
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text,
            "[D-BUS Service]\n"
            "Name=app.mivra.desktop\n"
            "Exec=\"/opt/mivra/mivra\"\n");
}

// Each case checks the raw Exec text, and that readers following each format's rules give back the
// single original path. Only the entry doubles a percent sign, so that it is not read as a field
// code. Quotes, backslashes, dollar signs and backticks get a backslash in both files, and that
// backslash is itself written doubled. UTF-8 passes unchanged.
TEST(DesktopEntry, ExecHoldsAnyPathALauncherAndTheBusCanReadBack) {
  struct Case {
    std::string program;
    std::string exec;          // the entry's line as written
    std::string service_exec;  // the service file's: the bus knows no field codes
  };
  const Case cases[] = {
      {"/opt/mivra/mivra", R"(Exec="/opt/mivra/mivra")", R"(Exec="/opt/mivra/mivra")"},
      {"/home/u/My Apps/mivra", R"(Exec="/home/u/My Apps/mivra")",
       R"(Exec="/home/u/My Apps/mivra")"},
      {"/tmp/say \"hi\"/mivra", R"(Exec="/tmp/say \\"hi\\"/mivra")",
       R"(Exec="/tmp/say \\"hi\\"/mivra")"},
      {"/tmp/it's/mivra", R"(Exec="/tmp/it's/mivra")", R"(Exec="/tmp/it's/mivra")"},
      {"/tmp/100% sure/mivra", R"(Exec="/tmp/100%% sure/mivra")", R"(Exec="/tmp/100% sure/mivra")"},
      {"/tmp/%U/mivra", R"(Exec="/tmp/%%U/mivra")", R"(Exec="/tmp/%U/mivra")"},
      {"/tmp/back\\slash/mivra", R"(Exec="/tmp/back\\\\slash/mivra")",
       R"(Exec="/tmp/back\\\\slash/mivra")"},
      {"/tmp/$HOME/`id`/mivra", R"(Exec="/tmp/\\$HOME/\\`id\\`/mivra")",
       R"(Exec="/tmp/\\$HOME/\\`id\\`/mivra")"},
      {"/tmp/caf\xc3\xa9/mivra", "Exec=\"/tmp/caf\xc3\xa9/mivra\"",
       "Exec=\"/tmp/caf\xc3\xa9/mivra\""},
  };
  for (const Case& c : cases) {
    test_support::TempDir data;
    // A fresh data folder for each case, so every write starts from nothing.
    auto written = register_desktop_entry(data.path(), spec_for(c.program));
    ASSERT_TRUE(written.has_value()) << c.program << ": " << written.error();
    const std::string text = test_support::read_file(entry_file(data.path()));
    // Newlines on both sides make the search match the whole Exec line, not just a prefix of it.
    EXPECT_NE(text.find("\n" + c.exec + "\n"), std::string::npos) << c.program << "\n" << text;
    // Parsing the line back to exactly one argument shows that the quoting survives a launcher's
    // reading.
    EXPECT_EQ(test_support::desktop_exec_arguments(entry_file(data.path())),
              std::vector<std::string>{c.program})
        << c.program;
    const std::string service = test_support::read_file(service_file(data.path()));
    EXPECT_NE(service.find("\n" + c.service_exec + "\n"), std::string::npos) << c.program << "\n"
                                                                             << service;
    // The bus reader knows no field codes, so the single percent in the service file must still
    // give back the path.
    EXPECT_EQ(test_support::bus_service_exec_arguments(service_file(data.path())),
              std::vector<std::string>{c.program})
        << c.program;
  }
}

// A newline, a tab or bytes that are not UTF-8 cannot be written into Exec. Text building returns
// nothing, and registration writes no file at all, icons included.
TEST(DesktopEntry, APathExecCannotHoldWritesNothing) {
  for (const std::string bad : {"/tmp/new\nline/mivra", "/tmp/tab\there", "/tmp/\xff\xfe/mivra"}) {
    test_support::TempDir data;
    EXPECT_FALSE(desktop_entry_text(spec_for(bad)).has_value());
    EXPECT_FALSE(bus_service_text(spec_for(bad)).has_value());
    EXPECT_FALSE(register_desktop_entry(data.path(), spec_for(bad)).has_value());
    EXPECT_FALSE(std::filesystem::exists(entry_file(data.path())));
    EXPECT_FALSE(std::filesystem::exists(service_file(data.path())));
    EXPECT_FALSE(std::filesystem::exists(png_file(data.path())));
  }
}

// Each step starts from the state the previous step left. Moving the executable rewrites the entry
// and the service but not the icons. Editing, lengthening or removing one file rewrites only that
// file, and an unchanged state writes nothing.
TEST(DesktopEntry, WrittenAgainOnlyWhenTheExecutableMovedOrAFileDiffers) {
  test_support::TempDir data;
  const auto entry = entry_file(data.path());
  const auto png = png_file(data.path());
  const auto svg = data / "icons/hicolor/scalable/apps/app.mivra.desktop.svg";
  const auto service = service_file(data.path());

  // The first registration reports a write and lays down both icons.
  ASSERT_EQ(register_desktop_entry(data.path(), spec_for("/opt/mivra/mivra")), true);
  EXPECT_EQ(test_support::read_file(png), "png bytes");
  EXPECT_EQ(test_support::read_file(svg), "<svg/>");
  struct Step {
    const char* name;
    // Changes the files on disk before register_desktop_entry is called again.
    std::function<void()> before;  // what changed since the last start
    std::string program;
    bool written;
    bool entry_replaced;
    bool png_replaced;
    bool service_replaced;
  };
  const std::string home_apps = "/home/u/Apps/mivra";
  // A truncated icon and a removed icon are both detected by their content, and the icon is
  // restored to "png bytes".
  const Step steps[] = {
      {"unchanged", [] {}, "/opt/mivra/mivra", false, false, false, false},
      {"executable moved", [] {}, home_apps, true, true, false, true},
      {"unchanged at the new place", [] {}, home_apps, false, false, false, false},
      {"entry edited by hand",
       [&] { test_support::write_file(entry, "[Desktop Entry]\nName=Other\n"); }, home_apps, true,
       true, false, false},
      {"icon damaged", [&] { test_support::write_file(png, "png"); }, home_apps, true, false, true,
       false},
      {"icon removed", [&] { std::filesystem::remove(png); }, home_apps, true, false, true, false},
      {"entry longer than it should be",
       [&] {
         test_support::write_file(entry, test_support::read_file(entry) + "NoDisplay=true\n");
       },
       home_apps, true, true, false, false},
      {"service edited by hand",
       [&] { test_support::write_file(service, "[D-BUS Service]\nName=app.mivra.desktop\n"); },
       home_apps, true, false, false, true},
      {"service removed", [&] { std::filesystem::remove(service); }, home_apps, true, false, false,
       true},
  };
  for (const Step& step : steps) {
    step.before();
    // Inodes are taken after the step's change, so a difference reflects only what registration
    // itself did.
    const ino_t entry_before = inode(entry);
    const ino_t png_before = inode(png);
    const ino_t service_before = inode(service);
    EXPECT_EQ(register_desktop_entry(data.path(), spec_for(step.program)), step.written)
        << step.name;
    EXPECT_EQ(inode(entry) != entry_before, step.entry_replaced) << step.name;
    EXPECT_EQ(inode(png) != png_before, step.png_replaced) << step.name;
    EXPECT_EQ(inode(service) != service_before, step.service_replaced) << step.name;
    // Whatever was rewritten, both files must name the step's program afterwards.
    EXPECT_EQ(test_support::desktop_exec_arguments(entry), std::vector<std::string>{step.program})
        << step.name;
    EXPECT_EQ(test_support::bus_service_exec_arguments(service),
              std::vector<std::string>{step.program})
        << step.name;
    EXPECT_EQ(test_support::read_file(png), "png bytes") << step.name;
  }
}

// An entry that launchers activate through the bus is never left without its
// service file.
TEST(DesktopEntry, AFolderThatCannotBeMadeFailsWithTheSystemsText) {
  // A plain file placed where either the applications or the dbus-1 folder should go must fail the
  // whole registration with a non-empty error and leave no entry file.
  for (const char* blocked : {"applications", "dbus-1"}) {
    test_support::TempDir data;
    test_support::write_file(data / blocked, "a file where the folder should be");
    auto written = register_desktop_entry(data.path(), spec_for("/opt/mivra/mivra"));
    ASSERT_FALSE(written.has_value()) << blocked;
    EXPECT_FALSE(written.error().empty()) << blocked;
    EXPECT_FALSE(std::filesystem::exists(entry_file(data.path()))) << blocked;
  }
}

// A CMakeCache.txt is written into build/release, above the built executable, while the installed
// path has nothing of the kind beside it.
TEST(DesktopEntry, OnlyAnInstalledReleaseCopyRegistersUnlessAsked) {
  test_support::TempDir root;
  const auto installed = root / "opt/mivra/mivra";
  const auto built = root / "build/release/src/app/mivra";
  test_support::write_file(root / "build/release/CMakeCache.txt", "");
  struct Case {
    const char* name;
    std::filesystem::path executable;
    std::vector<std::string> extra_args;
    std::string variable;
    bool test_hooks;
    bool registers;
  };
  // By default only an installed copy without test hooks registers. The --register-desktop
  // argument anywhere after argv[0], or the variable set to exactly "1", registers in every case.
  // "0", "yes" and "--register-desktop=0" do not.
  const Case cases[] = {
      {"installed release", installed, {}, "", false, true},
      {"installed, test hooks", installed, {}, "", true, false},
      {"build folder", built, {}, "", false, false},
      {"build folder, test hooks", built, {}, "", true, false},
      {"build folder, argument", built, {"--register-desktop"}, "", false, true},
      {"test hooks, argument", built, {"--background", "--register-desktop"}, "", true, true},
      {"build folder, variable", built, {}, "1", false, true},
      {"test hooks, variable", installed, {}, "1", true, true},
      {"build folder, variable 0", built, {}, "0", false, false},
      {"build folder, variable yes", built, {}, "yes", false, false},
      {"build folder, argument as a value", built, {"--register-desktop=0"}, "", false, false},
  };
  for (const Case& c : cases) {
    // args begins with the executable, as argv does.
    std::vector<std::string> args{c.executable.string()};
    args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
    EXPECT_EQ(registers_desktop_entry({.executable = c.executable,
                                       .args = args,
                                       .variable = c.variable,
                                       .test_hooks = c.test_hooks}),
              c.registers)
        << c.name;
  }
}

// The set-up at start writes Mivra's own entry into the user's data folder
// when asked, off the main thread.
TEST(DesktopEntry, SetupWritesMivrasEntryAndBrandMarkWhenAsked) {
  test_support::ScopedHome home;
  // The variable asks for registration; the program path holds a space, so the quoting is checked
  // from end to end.
  test_support::ScopedEnv ask("MIVRA_REGISTER_DESKTOP", "1");
  auto process = std::make_shared<test_support::FakeProcess>(
      std::vector<std::string>{"/opt/My Apps/mivra"}, "/opt/My Apps/mivra");
  platform::AppHandle app{.settings = std::make_shared<settings::SettingsFile>(
                              home.root() / "data" / MIVRA_APP_ID / "settings.json"),
                          .tray = std::make_shared<test_support::FakeTray>(),
                          .process = process};
  threads::Group background;
  // setup returns without waiting for the write, which is why the entry is polled for below.
  ASSERT_TRUE(desktop_setup::setup(app, background).has_value());

  const auto data = home.root() / "data";
  const auto entry = data / "applications" / (std::string(MIVRA_APP_ID) + ".desktop");
  // The entry is renamed into place last, so once it is there the icons are too.
  for (int tries = 0; tries < 400 && !std::filesystem::exists(entry); ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_TRUE(std::filesystem::exists(entry)) << "the entry never appeared";
  EXPECT_EQ(test_support::desktop_exec_arguments(entry),
            std::vector<std::string>{"/opt/My Apps/mivra"});
  EXPECT_EQ(test_support::desktop_entry_value(entry, "Icon"), MIVRA_APP_ID);
  EXPECT_EQ(test_support::desktop_entry_value(entry, "StartupWMClass"), "Mivra");
  EXPECT_EQ(test_support::desktop_entry_value(entry, "DBusActivatable"), "true");
  // Written before the entry, so a launcher that activates the entry finds it.
  const auto service = data / "dbus-1/services" / (std::string(MIVRA_APP_ID) + ".service");
  EXPECT_EQ(test_support::bus_service_value(service, "Name"), MIVRA_APP_ID);
  EXPECT_EQ(test_support::bus_service_exec_arguments(service),
            std::vector<std::string>{"/opt/My Apps/mivra"});
  // Four PNG sizes are expected, and each must start with the eight-byte PNG signature.
  for (const char* size : {"64x64", "128x128", "256x256", "512x512"}) {
    const auto png = data / "icons/hicolor" / size / "apps" / (std::string(MIVRA_APP_ID) + ".png");
    EXPECT_EQ(test_support::read_file(png).substr(0, 8), "\x89PNG\r\n\x1a\n") << size;
  }
}

}  // namespace
}  // namespace platform
