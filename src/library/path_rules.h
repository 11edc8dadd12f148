#pragma once
// How the library reads the path texts the interface sends: component by
// component, the way a platform path parser reads them, so "a/b/" and "a/b"
// name the same folder and "a/./b" is inside "a".
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jobs/job_queue.h"
#include "store/base/result.h"

namespace library {

enum class ComponentKind { Root, Current, Parent, Normal };

struct Component {
  ComponentKind kind;
  std::string_view text;
  std::size_t end;  // offset just past this component in the path text
  bool operator==(const Component&) const = default;
};

// A leading "/" is the root, a leading "." the current folder, every ".." a
// parent; other "." parts and the empty parts of repeated or trailing "/" are
// dropped.
std::vector<Component> components(std::string_view path);

// `path` lies inside `folder` (or is it), compared component by component.
bool is_inside(std::string_view path, std::string_view folder);
// The components of `path` after those of `folder`, "/" between them; none
// when `path` is not inside `folder`.
std::optional<std::string> strip_prefix(std::string_view path, std::string_view folder);
// The path without its last component; none for "" and "/".
std::optional<std::string> parent(std::string_view path);
// The last component when it is a normal name.
std::optional<std::string> file_name(std::string_view path);
// `base` and `rest` with one "/" between them; an absolute `rest` stands alone.
std::string join(std::string_view base, std::string_view rest);
// A path's bytes as display text (bytes that are not UTF-8 replaced).
std::string display(std::string_view path);

// The output folder joined with a plain relative folder text, or
// "Use a relative folder path inside Mivra".
Result<std::string> relative_folder_path(std::string_view output_folder, std::string_view folder);
// As above, and the folder must resolve on disk inside the resolved output
// folder. Answers the unresolved path.
Result<std::string> existing_output_folder(std::string_view output_folder, std::string_view folder);
// A new name trimmed of white space; exactly one normal component.
Result<std::string> safe_name(std::string_view name);
// `folder`/`name` for n = 1, else `folder`/"stem (n).ext".
std::string numbered_name(std::string_view folder, std::string_view name, unsigned long long n);
// `folder`/`name`, or the first free "stem (n).ext" from n = 2 on.
std::string available_destination(std::string_view folder, std::string_view name);
// Passes when the job records an artifact with exactly this path.
Status owned_artifact(const std::vector<models::JobRecord>& jobs, std::uint64_t job_id,
                      std::string_view path);
Status owned_artifact(const jobs::JobQueue& queue, std::uint64_t job_id, std::string_view path);

// Renames without replacing anything at `to`. EEXIST when something is there.
// Where the file system refuses the flag, checks first and renames.
int rename_no_replace(const std::string& from, const std::string& to);

inline constexpr std::string_view kNotInLibrary = "File is not in the Mivra library";

}  // namespace library
