#include "shell/core/file_write.h"

#include <glib.h>

#include "files/private_folder.h"
#include "shell/core/glib_ptr.h"

namespace telvo::shell {
namespace {

constexpr int kSettingsFileMode = 0600;

}  // namespace

Result<void> create_folder(const std::filesystem::path& dir) {
  return files::make_private_folder(dir);
}

Result<void> replace_file(const std::filesystem::path& dir, std::string_view name,
                          std::string_view text) {
  // GLib writes a temporary file beside the target, syncs it and renames it
  // over the target; on failure the temporary file is removed.
  const std::filesystem::path target = dir / name;
  ErrorPtr error;
  if (!g_file_set_contents_full(target.c_str(), text.data(), static_cast<gssize>(text.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, kSettingsFileMode, error.out())) {
    return fail(error.message());
  }
  return {};
}

Result<void> write_file_whole(const std::filesystem::path& dir, std::string_view name,
                              std::string_view text) {
  if (auto made = create_folder(dir); !made) return made;
  return replace_file(dir, name, text);
}

}  // namespace telvo::shell
