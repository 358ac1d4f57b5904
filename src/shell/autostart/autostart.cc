/*
 * Builds and manages the login-autostart desktop entry. desktop_entry_text quotes each Exec word
 * with quote_exec_argument, joins them, then applies the string-value escapes to the whole Exec
 * line, so the two escaping layers stack in that order. Autostart derives the entry path from its
 * folder and product name. enable writes the text and sets its mode, disable removes the file, and
 * is_enabled only checks that the file exists. Each of the three fails with an error text when no
 * folder is known.
 */
#include "shell/autostart/autostart.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>

#include "files/whole_file.h"
#include "shell/core/glib_ptr.h"

namespace telvo::shell {

namespace {

constexpr std::string_view kComment = "Telvo CRM masaüstü kabuğu";
// Desktop entries are readable by everyone, as the desktop's own are.
constexpr mode_t kEntryMode = 0644;

// Characters that force an Exec argument into double quotes.
constexpr std::string_view kReservedExecChars = " \t\n\"'\\><~|&;$*?#`()";
// Characters that must be backslash-escaped inside the double quotes.
constexpr std::string_view kEscapedInQuotes = "\"`$\\";

// The escapes of a "string" value, applied to the whole value after the Exec
// quoting (so a backslash inside quotes ends up doubled twice).
std::string escape_string_value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  // Only backslash, newline, tab and carriage return are escaped; every other byte, non-ASCII
  // UTF-8 included, is copied unchanged.
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string quote_exec_argument(std::string_view argument) {
  // An empty argument is quoted so that it stays a word of its own, written as "".
  const bool quote =
      argument.empty() || argument.find_first_of(kReservedExecChars) != std::string_view::npos;
  std::string out;
  if (quote) out += '"';
  for (char c : argument) {
    if (quote && kEscapedInQuotes.find(c) != std::string_view::npos) out += '\\';
    // Example: a$b%c becomes "a\$b%%c": the "$" forces quotes and is escaped inside them, while
    // "%" is doubled whether quoted or not.
    if (c == '%') out += '%';
    out += c;
  }
  if (quote) out += '"';
  return out;
}

std::string desktop_entry_text(std::string_view product_name, std::string_view program_path,
                               const std::vector<std::string>& launch_args) {
  // The program path takes the same quoting as the arguments, so a path with spaces stays one Exec
  // word.
  std::string exec = quote_exec_argument(program_path);
  for (const auto& arg : launch_args) {
    exec += ' ';
    exec += quote_exec_argument(arg);
  }
  std::string text;
  text += "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Version=1.0\n";
  text += "Name=" + escape_string_value(product_name) + "\n";
  text += "Comment=" + escape_string_value(kComment) + "\n";
  // Example: the argument a\b is quoted to "a\\b" and then written as "a\\\\b".
  text += "Exec=" + escape_string_value(exec) + "\n";
  text += "StartupNotify=false\n";
  text += "Terminal=false\n";
  return text;
}

Result<std::filesystem::path> autostart_program_path() {
  const char* appimage = g_getenv("APPIMAGE");
  // An empty APPIMAGE counts as unset.
  if (appimage && *appimage) return std::filesystem::path(appimage);
  std::error_code error;
  // /proc/self/exe names the running executable; the error_code overload reports a failure instead
  // of throwing.
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail("program yolu bulunamadı: " + error.message());
  return path;
}

Autostart::Autostart(std::string product_name, std::vector<std::string> launch_args,
                     std::optional<std::filesystem::path> folder)
    : product_name_(std::move(product_name)),
      launch_args_(std::move(launch_args)),
      folder_(std::move(folder)) {}

std::optional<std::filesystem::path> Autostart::entry_path() const {
  if (!folder_) return std::nullopt;
  return *folder_ / (product_name_ + ".desktop");
}

Result<void> Autostart::enable() const {
  const auto path = entry_path();
  if (!path) return fail("ev klasörü bulunamadı");
  auto program = autostart_program_path();
  if (!program) return program.failure();
  const std::string text = desktop_entry_text(product_name_, (*program).string(), launch_args_);
  // Only missing folders are created with mode 0700; an existing folder keeps its mode and gives
  // 0.
  if (g_mkdir_with_parents(folder_->c_str(), 0700) != 0) {
    return fail(std::string("otomatik başlatma klasörü oluşturulamadı: ") + g_strerror(errno));
  }
  if (auto written = files::replace_whole_file(*path, text); !written) {
    return fail("otomatik başlatma kaydı yazılamadı: " + written.error());
  }
  // The session reads the entry as any desktop entry: 0644 exactly, although
  // the program creates its files with a private mask.
  if (::chmod(path->c_str(), kEntryMode) != 0) {
    return fail(std::string("otomatik başlatma kaydı yazılamadı: ") + g_strerror(errno));
  }
  return {};
}

Result<void> Autostart::disable() const {
  const auto path = entry_path();
  if (!path) return fail("ev klasörü bulunamadı");
  std::error_code error;
  // remove reports no error when the file is already missing, so an absent entry counts as
  // success.
  std::filesystem::remove(*path, error);
  if (error) return fail("otomatik başlatma kaydı silinemedi: " + error.message());
  return {};
}

Result<bool> Autostart::is_enabled() const {
  const auto path = entry_path();
  if (!path) return fail("ev klasörü bulunamadı");
  std::error_code error;
  // A failure to inspect the path, such as a denied permission, comes back as an error rather than
  // as false.
  const bool exists = std::filesystem::exists(*path, error);
  if (error) return fail("otomatik başlatma kaydı okunamadı: " + error.message());
  return exists;
}

}  // namespace telvo::shell
