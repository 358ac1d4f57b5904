#include "shell/file_write.h"

#include <glib.h>

#include <system_error>

#include "shell/glib_ptr.h"

namespace telvo::shell {

std::optional<std::string> create_folder(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return ec.message();
  return std::nullopt;
}

std::optional<std::string> replace_file(const std::filesystem::path& dir, std::string_view name,
                                        std::string_view text) {
  // GLib writes a temporary file beside the target, syncs it and renames it
  // over the target; on failure the temporary file is removed.
  const std::filesystem::path target = dir / name;
  ErrorPtr error;
  if (!g_file_set_contents_full(target.c_str(), text.data(), static_cast<gssize>(text.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0666, error.out())) {
    return error.message();
  }
  return std::nullopt;
}

std::optional<std::string> write_file_whole(const std::filesystem::path& dir, std::string_view name,
                                            std::string_view text) {
  if (auto error = create_folder(dir)) return error;
  return replace_file(dir, name, text);
}

}  // namespace telvo::shell
