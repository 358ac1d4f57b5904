/*
 * Writes settings files whole and clears away temporary files named after them. write_file_whole
 * first makes the folder private, then hands the atomic replace to files::replace_whole_file. The
 * cleanup recognises a temporary file by the shape of its name (target, a dot, six ASCII letters
 * or digits) and by a modification time at least kLeftBehindAge before `now`. The caller passes
 * `now` in, so the age decision depends only on the arguments and the file's status.
 */
#include "shell/core/file_write.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>

#include <system_error>

#include "files/private_folder.h"
#include "files/whole_file.h"

namespace telvo::shell {
namespace {

// The temporary file is "<target>.XXXXXX", each X a letter or digit.
constexpr std::size_t kTempSuffixLetters = 6;

bool is_temp_letter(char c) {
  // The ASCII ranges are tested directly, so the locale cannot widen the set; '_' or a byte of 'é'
  // fails.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The file's last change of content, from its status.
std::chrono::system_clock::time_point changed_at(const struct stat& info) {
  // Seconds and nanoseconds are summed before the cast: 5 s plus 250000000 ns gives 5.25 s past
  // the epoch.
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(info.st_mtim.tv_sec) +
          std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

}  // namespace

Result<void> create_folder(const std::filesystem::path& dir) {
  return files::make_private_folder(dir);
}

Result<void> replace_file(const std::filesystem::path& dir, std::string_view name,
                          std::string_view text) {
  return files::replace_whole_file(dir / name, text);
}

bool is_replace_temp_name(std::string_view name, std::string_view target) {
  // For target "a.json" (6 bytes) only 13-byte names pass, such as "a.json.Xy3Q9z". An empty
  // target is refused, so a bare ".XXXXXX" never matches.
  if (target.empty() || name.size() != target.size() + 1 + kTempSuffixLetters) return false;
  if (!name.starts_with(target) || name[target.size()] != '.') return false;
  const std::string_view suffix = name.substr(target.size() + 1);
  for (char c : suffix) {
    if (!is_temp_letter(c)) return false;
  }
  return true;
}

bool left_behind(std::chrono::system_clock::time_point changed,
                 std::chrono::system_clock::time_point now) {
  // The first test rejects a future change time, whose difference would be negative. A file
  // changed at t is left behind from t + 60 s on, that moment included.
  return changed <= now && now - changed >= kLeftBehindAge;
}

std::vector<std::filesystem::path> remove_stale_temp_files(
    const std::filesystem::path& dir, const std::vector<std::string>& targets,
    std::chrono::system_clock::time_point now) {
  std::vector<std::filesystem::path> removed;
  std::error_code error;
  // The error_code overloads throw nothing. Iteration stops at the first error, even one opening
  // `dir`, and the paths removed so far are still returned.
  for (std::filesystem::directory_iterator entry(dir, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    bool ours = false;
    // A name counts if it matches any target, so an empty `targets` removes nothing.
    for (const std::string& target : targets) ours = ours || is_replace_temp_name(name, target);
    if (!ours) continue;
    // Only a plain file, not whatever a link points to.
    struct stat info {};
    // lstat reports a symbolic link as a link, so S_ISREG skips it instead of judging its target.
    if (::lstat(entry->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (!left_behind(changed_at(info), now)) continue;
    // A failed unlink is silent: the file stays and is not reported.
    if (g_unlink(entry->path().c_str()) == 0) removed.push_back(entry->path());
  }
  return removed;
}

Result<void> write_file_whole(const std::filesystem::path& dir, std::string_view name,
                              std::string_view text) {
  // When the folder cannot be made, its error is returned and nothing is written.
  if (auto made = create_folder(dir); !made) return made;
  return replace_file(dir, name, text);
}

}  // namespace telvo::shell
