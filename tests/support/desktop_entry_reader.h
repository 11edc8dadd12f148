#pragma once
// A desktop entry read back as a launcher reads it, and a D-Bus service file
// as the bus reads it.
#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

// The Exec line of `file` as program arguments: the string escapes, the
// quoting and the "%%" field code undone. Empty when the file or its Exec line
// cannot be read.
std::vector<std::string> desktop_exec_arguments(const std::filesystem::path& file);

// One key of the [Desktop Entry] group, unescaped; empty when absent.
std::string desktop_entry_value(const std::filesystem::path& file, const std::string& key);

// The same for a service file's [D-BUS Service] group.
std::string bus_service_value(const std::filesystem::path& file, const std::string& key);

// A service file's Exec line as program arguments: the string escapes and the
// quoting undone; the bus knows no field codes. Empty as above.
std::vector<std::string> bus_service_exec_arguments(const std::filesystem::path& file);

}  // namespace test_support
