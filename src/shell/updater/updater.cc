/*
 * Checks a release feed, downloads and verifies a package, and replaces the AppImage with it.
 * Updater::check tries each endpoint in turn with http_get, a libcurl GET restricted to HTTPS and
 * to a byte budget. It turns the first usable answer into a ReleaseOffer when the comparator
 * reports a newer version. download_and_install fetches the offer's URL with connect and silence
 * limits, verifies the body with minisign, and writes it over the file named by APPIMAGE.
 * UpdaterBuilder validates the setup before an Updater exists, prepare_updater fills the setup
 * from settings and the environment, and restart re-executes the program.
 */
#include "shell/updater/updater.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "common/curl_sockets.h"
#include "shell/core/app_shared.h"
#include "shell/updater/minisign.h"
#include "version/semver.h"

namespace telvo::shell {
namespace {

// These are used only when the environment does not already set SSL_CERT_FILE or SSL_CERT_DIR.
constexpr const char* kDefaultCaFile = "/etc/ssl/certs/ca-certificates.crt";
constexpr const char* kDefaultCaDir = "/etc/ssl/certs";
// A release record is a few hundred bytes; a package a few hundred MiB.
constexpr std::size_t kMaxFeedBytes = 1024 * 1024;
// A 1 GiB cap, since the whole package body is held in memory.
constexpr std::size_t kMaxPackageBytes = 1024UL * 1024 * 1024;

// reason is the server's phrase from the status line; it stays empty for HTTP/2 answers.
struct HttpAnswer {
  long status = 0;
  std::string reason;
  std::string body;
};

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct CurlMultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

// How long a request may take. The feed has a limit on the whole request; a
// package, which may take minutes on an ordinary line, has one on connecting
// and one on any silence of the server.
struct Limits {
  std::optional<std::chrono::nanoseconds> total;
  std::optional<std::chrono::nanoseconds> connect;
  std::optional<std::chrono::nanoseconds> silence;
};

using Clock = std::chrono::steady_clock;

// Shared by the body and header callbacks through WRITEDATA and HEADERDATA; limit applies to the
// body only.
struct Transfer {
  HttpAnswer* answer;
  std::size_t limit;
  bool too_large = false;
  // When the server last sent anything, header or body.
  Clock::time_point last_received = Clock::now();
};

// Returning 0 makes libcurl abort with a write error, and too_large lets callers report the size
// instead. With a 1 MiB limit, 1,048,000 bytes held plus a 1,000-byte chunk gives 1,049,000 >
// 1,048,576, so the transfer is aborted.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  if (transfer.answer->body.size() + bytes > transfer.limit) {
    transfer.too_large = true;
    return 0;
  }
  transfer.answer->body.append(data, bytes);
  transfer.last_received = Clock::now();
  return bytes;
}

// Keeps the reason phrase of the last status line ("HTTP/1.1 404 Not Found").
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  transfer.last_received = Clock::now();
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    std::string_view rest =
        line.substr(line.find(' ') == std::string_view::npos ? line.size() : line.find(' ') + 1);
    const std::size_t space = rest.find(' ');
    std::string_view reason = space == std::string_view::npos ? "" : rest.substr(space + 1);
    while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n')) {
      reason.remove_suffix(1);
    }
    transfer.answer->reason = std::string(reason);
  }
  return size * count;
}

// The standard phrase of a status code; HTTP/2 answers carry none.
std::string_view canonical_reason(long status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 408:
      return "Request Timeout";
    case 410:
      return "Gone";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

std::string status_text(const HttpAnswer& answer) {
  std::string reason(canonical_reason(answer.status));
  if (reason.empty()) reason = answer.reason;
  std::string text = std::to_string(answer.status);
  if (!reason.empty()) text += ' ' + reason;
  return text;
}

// curl_global_init is not thread-safe, so call_once keeps it to a single call even if requests
// start on several threads.
void ensure_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Rounds down to milliseconds but never below 1, because 0 means no timeout to libcurl; 500 µs
// becomes 1 ms.
long whole_millis(std::chrono::nanoseconds limit) {
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
  return static_cast<long>(millis > 0 ? millis : 1);
}

// Truncates, so 1.9 s prints as "1 s".
std::string seconds_text(std::chrono::nanoseconds limit) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + " s";
}

// Runs the request and watches the server's silence: a request that has
// received nothing for `silence` is ended. Looks at least every 100 ms.
Result<void> perform_watching_silence(CURL* handle, Transfer& transfer,
                                      std::chrono::nanoseconds silence) {
  // The multi interface lets the loop check for silence between steps, which curl_easy_perform
  // gives no chance to do.
  std::unique_ptr<CURLM, CurlMultiDeleter> multi(curl_multi_init());
  if (!multi) return fail("could not create an HTTP request");
  if (curl_multi_add_handle(multi.get(), handle) != CURLM_OK) {
    return fail("could not create an HTTP request");
  }
  // Reset so that time spent before the transfer starts does not count as silence.
  transfer.last_received = Clock::now();
  Result<void> outcome;
  for (;;) {
    int running = 0;
    if (const CURLMcode code = curl_multi_perform(multi.get(), &running); code != CURLM_OK) {
      outcome = fail(std::string("HTTP request failed: ") + curl_multi_strerror(code));
      break;
    }
    // With nothing running the transfer is over; a missing done message counts as a receive error.
    if (running == 0) {
      int queued = 0;
      const CURLMsg* message = curl_multi_info_read(multi.get(), &queued);
      const CURLcode code =
          message && message->msg == CURLMSG_DONE ? message->data.result : CURLE_RECV_ERROR;
      // The write error caused by the size abort is not reported here; http_get reports the size
      // instead.
      if (code != CURLE_OK && !transfer.too_large) {
        outcome = fail(std::string("HTTP request failed: ") + curl_easy_strerror(code));
      }
      break;
    }
    if (Clock::now() - transfer.last_received >= silence) {
      outcome = fail("HTTP request failed: the server sent nothing for " + seconds_text(silence));
      break;
    }
    // Waits at most 100 ms for socket activity, which bounds how late a silence is noticed.
    curl_multi_poll(multi.get(), nullptr, 0, 100, nullptr);
  }
  // Detached before the multi handle is destroyed, so the easy handle can still be queried and is
  // cleaned up by its own owner.
  curl_multi_remove_handle(multi.get(), handle);
  return outcome;
}

// One HTTPS GET, the body collected whole in memory up to `limit` bytes.
Result<HttpAnswer> http_get(const std::string& url, const std::vector<std::string>& headers,
                            const Limits& limits, std::size_t limit, const UpdaterSetup& setup) {
  ensure_curl();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return fail("could not create an HTTP request");
  std::unique_ptr<curl_slist, SlistDeleter> list;
  for (const std::string& header : headers) {
    // Appending returns the head of the list, which after the first header is the same pointer.
    // release() before reset() keeps the unique_ptr from freeing the list it is about to hold
    // again, and on failure the old list stays owned.
    curl_slist* grown = curl_slist_append(list.get(), header.c_str());
    if (!grown) return fail("could not create an HTTP request");
    (void)list.release();
    list.reset(grown);
  }
  HttpAnswer answer;
  Transfer transfer{&answer, limit};
  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  // HTTPS only, including across redirects, so a redirect cannot fall back to plain HTTP.
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
  // Keeps libcurl from using signals for timeouts in a multithreaded process.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  open_sockets_cloexec(handle);
  if (limits.total) curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, whole_millis(*limits.total));
  if (limits.connect) {
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, whole_millis(*limits.connect));
  }
  // The header list lives until this function returns, which outlasts the transfer.
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(handle, CURLOPT_USERAGENT, "telvo-desktop-updater");
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  // An empty path leaves libcurl's default.
  if (!setup.ca_file.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, setup.ca_file.c_str());
  if (!setup.ca_dir.empty()) curl_easy_setopt(handle, CURLOPT_CAPATH, setup.ca_dir.c_str());
  if (limits.silence) {
    auto performed = perform_watching_silence(handle, transfer, *limits.silence);
    // too_large is checked first, so an oversized answer is reported as such rather than as the
    // abort error it caused.
    if (transfer.too_large) return fail("the answer is larger than allowed");
    if (!performed) return performed.failure();
  } else {
    const CURLcode code = curl_easy_perform(handle);
    if (transfer.too_large) return fail("the answer is larger than allowed");
    if (code != CURLE_OK)
      return fail(std::string("HTTP request failed: ") + curl_easy_strerror(code));
  }
  // After redirects this is the status of the last response.
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &answer.status);
  return answer;
}

std::string_view trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The feed's signature is the signature file's text or its base64.
Result<minisign::Signature> read_signature(std::string_view text) {
  text = trim(text);
  if (text.starts_with("untrusted comment:")) return minisign::parse_signature(text);
  auto decoded = minisign::decode_base64_text(text);
  if (!decoded) return fail("invalid signature: " + decoded.error());
  return minisign::parse_signature(*decoded);
}

Result<minisign::PublicKey> read_public_key(std::string_view text) {
  text = trim(text);
  if (text.starts_with("untrusted comment:")) return minisign::parse_public_key(text);
  auto decoded = minisign::decode_base64_text(text);
  if (!decoded) return fail("invalid public key: " + decoded.error());
  return minisign::parse_public_key(*decoded);
}

std::string errno_text(int error) { return std::strerror(error); }

}  // namespace

// --- Updater ------------------------------------------------------------------

Updater::Updater(UpdaterSetup setup, std::string running_version, VersionComparator comparator,
                 std::chrono::nanoseconds timeout)
    : setup_(std::move(setup)),
      running_version_(std::move(running_version)),
      comparator_(std::move(comparator)),
      timeout_(timeout) {}

// When an endpoint fails, its failure is remembered and the next endpoint is tried; only the last
// failure is returned if none succeeds. A record that does not parse ends the loop without trying
// the others. The offer carries no extra headers and the updater's timeout.
Result<std::optional<ReleaseOffer>> Updater::check() const {
  Failure last = fail("no update endpoint is configured");
  for (const std::string& endpoint : setup_.endpoints) {
    auto answer =
        http_get(endpoint, {"Accept: application/json"},
                 Limits{.total = timeout_, .connect = std::nullopt, .silence = std::nullopt},
                 kMaxFeedBytes, setup_);
    if (!answer) {
      last = answer.failure();
      continue;
    }
    // 204 means the feed offers no release.
    if (answer->status == 204) return std::optional<ReleaseOffer>{};
    if (answer->status < 200 || answer->status > 299) {
      last = fail("Update check failed with status: " + status_text(*answer));
      continue;
    }
    auto release = parse_release_record(answer->body, update_platform());
    if (!release) return release.failure();
    // The comparator's false means the running version is current, so no offer is made.
    if (!comparator_(running_version_, *release)) return std::optional<ReleaseOffer>{};
    return std::optional<ReleaseOffer>(ReleaseOffer{std::move(*release), {}, timeout_});
  }
  return last;
}

Result<void> Updater::download_and_install(const ReleaseOffer& offer,
                                           const std::function<void()>& on_downloaded) const {
  std::vector<std::string> headers = offer.headers;
  // Matches an "accept:" prefix in any case, so a caller's own Accept header is kept.
  const bool has_accept = std::any_of(headers.begin(), headers.end(), [](const std::string& h) {
    return h.size() >= 7 && strncasecmp(h.c_str(), "accept:", 7) == 0;
  });
  if (!has_accept) headers.emplace_back("Accept: application/octet-stream");
  // No limit on the whole: a package of a hundred MiB takes minutes on an
  // ordinary line. Connecting, and every silence, are limited instead.
  const Limits limits{.total = std::nullopt, .connect = offer.timeout, .silence = offer.timeout};
  auto answer = http_get(offer.release.url, headers, limits, kMaxPackageBytes, setup_);
  if (!answer) return answer.failure();
  if (answer->status < 200 || answer->status > 299) {
    return fail("Download request failed with status: " + status_text(*answer));
  }
  // Called before verification, so it fires even when verification fails afterwards.
  if (on_downloaded) on_downloaded();

  auto key = read_public_key(setup_.pubkey);
  if (!key) return key.failure();
  auto signature = read_signature(offer.release.signature);
  if (!signature) return signature.failure();
  if (auto verified = minisign::verify(*key, *signature, answer->body); !verified) return verified;

  // Only an AppImage named in the environment is replaced.
  const char* appimage = std::getenv("APPIMAGE");
  if (!appimage || !*appimage) return fail("APPIMAGE does not name the file to update");
  return replace_file_atomically(appimage, answer->body);
}

// --- UpdaterBuilder -----------------------------------------------------------

UpdaterBuilder::UpdaterBuilder(std::optional<UpdaterSetup> setup, std::string running_version)
    : setup_(std::move(setup)), running_version_(std::move(running_version)) {}

UpdaterBuilder& UpdaterBuilder::version_comparator(VersionComparator comparator) {
  comparator_ = std::move(comparator);
  return *this;
}

UpdaterBuilder& UpdaterBuilder::timeout(std::chrono::nanoseconds limit) {
  timeout_ = limit;
  return *this;
}

// The default comparator offers a release only when its version is strictly greater than the
// running one; if either version does not parse, no release is offered.
Result<Updater> UpdaterBuilder::build() const {
  if (!setup_) return fail("the updater is not enabled");
  if (setup_->endpoints.empty()) return fail("no update endpoint is configured");
  if (!version::parse_version(running_version_)) {
    return fail("the running version is not a semantic version: " + running_version_);
  }
  VersionComparator comparator = comparator_;
  if (!comparator) {
    comparator = [](const std::string& running, const ReleaseRecord& offered) {
      auto a = version::parse_version(offered.version);
      auto b = version::parse_version(running);
      return a && b && version::compare_versions(*a, *b) > 0;
    };
  }
  return Updater(*setup_, running_version_, std::move(comparator), timeout_);
}

// The setup in shared state may be absent, in which case build() fails with "not enabled".
UpdaterBuilder updater_builder(const AppHandle& app) {
  return UpdaterBuilder(app.shared()->updater, app.context().version());
}

UpdaterSetup prepare_updater(const nlohmann::ordered_json& settings,
                             std::vector<std::string> args) {
  // Not thread-safe with getenv elsewhere: called once at build, before the
  // threads that read the environment start.
  setenv("SSL_CERT_FILE", kDefaultCaFile, 0);
  // Overwrite is 0, so existing values win; they are read back below, so the setup holds whichever
  // paths won.
  setenv("SSL_CERT_DIR", kDefaultCaDir, 0);
  UpdaterSetup setup;
  if (auto endpoints = settings.find("endpoints");
      endpoints != settings.end() && endpoints->is_array()) {
    for (const auto& endpoint : *endpoints) {
      if (endpoint.is_string()) setup.endpoints.push_back(endpoint.get<std::string>());
    }
  }
  if (auto pubkey = settings.find("pubkey"); pubkey != settings.end() && pubkey->is_string()) {
    setup.pubkey = pubkey->get<std::string>();
  }
  setup.ca_file = std::getenv("SSL_CERT_FILE");
  setup.ca_dir = std::getenv("SSL_CERT_DIR");
  std::error_code error;
  // On failure the error_code form leaves executable empty instead of throwing, and restart then
  // needs APPIMAGE.
  setup.executable = std::filesystem::read_symlink("/proc/self/exe", error);
  setup.args = std::move(args);
  return setup;
}

// The temporary file sits in the target's folder, so the rename stays on one filesystem and
// replaces the target in one step. For /opt/app.AppImage it is /opt/.app.AppImage.update- followed
// by six characters chosen by mkostemp.
Result<void> replace_file_atomically(const std::filesystem::path& target, std::string_view bytes) {
  struct stat existing {};
  if (::stat(target.c_str(), &existing) != 0) {
    return fail("cannot read the installed file " + target.string() + ": " + errno_text(errno));
  }
  const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
  std::string temp_name = (folder / ("." + target.filename().string() + ".update-XXXXXX")).string();
  const int fd = ::mkostemp(temp_name.data(), O_CLOEXEC);
  if (fd < 0)
    return fail("cannot create a file beside " + target.string() + ": " + errno_text(errno));
  // errno is read before close and unlink can change it.
  const auto abandon = [&](const std::string& what) {
    const int error = errno;
    ::close(fd);
    ::unlink(temp_name.c_str());
    return fail(what + ": " + errno_text(error));
  };
  std::size_t written = 0;
  // write may accept fewer bytes than asked, so the loop resumes at the offset reached and retries
  // after EINTR.
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon("cannot write the update");
    }
    written += static_cast<std::size_t>(n);
  }
  // The mask keeps the permission and special bits of the old file and drops its type bits.
  if (::fchmod(fd, existing.st_mode & 07777) != 0) return abandon("cannot set the update's mode");
  // The data is flushed before the rename, so the new name never points at data still waiting to
  // be written.
  if (::fsync(fd) != 0) return abandon("cannot flush the update to disk");
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temp_name.c_str());
    return fail("cannot write the update: " + errno_text(error));
  }
  if (::rename(temp_name.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp_name.c_str());
    return fail("cannot replace " + target.string() + ": " + errno_text(error));
  }
  // The rename itself reaches the disk with the folder.
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

// Runs the AppImage if APPIMAGE names one, otherwise the recorded executable. Window state is
// saved and the single-instance name released first, because execv replaces the process without
// running destructors. On success it never returns; it returns only when execv fails.
Failure restart(const AppHandle& app) {
  AppShared& shared = *app.shared();
  std::filesystem::path program;
  if (const char* appimage = std::getenv("APPIMAGE"); appimage && *appimage) {
    program = appimage;
  } else if (shared.updater) {
    program = shared.updater->executable;
  }
  if (program.empty()) return fail("the program to restart is unknown");
  std::vector<std::string> args =
      shared.updater ? shared.updater->args : std::vector<std::string>{program.string()};
  // Empty arguments still give argv[0] as the program path.
  if (args.empty()) args.push_back(program.string());
  std::vector<char*> argv;
  // The pointers point into args, which lives until execv is called.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  if (shared.window_state) shared.window_state->save_all();
  if (shared.single_instance) shared.single_instance->release_name();
  ::execv(program.c_str(), argv.data());
  return fail("cannot restart " + program.string() + ": " + errno_text(errno));
}

}  // namespace telvo::shell
