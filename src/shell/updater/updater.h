// The updater facility: asks the release feed for a newer version, downloads
// the offered package, checks its minisign signature and installs it over the
// running AppImage; restart() then runs the new version.
//
//   auto updater = updater_builder(app)
//                      .version_comparator(compare)
//                      .timeout(std::chrono::seconds(10))
//                      .build();
//   auto offer = updater->check();          // Result<optional<ReleaseOffer>>
//   if (offer && *offer) updater->download_and_install(**offer, on_downloaded);
//   restart(app);
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "shell/core/application.h"
#include "shell/updater/release_record.h"

namespace telvo::shell {

// A release the comparator accepted, ready for download.
struct ReleaseOffer {
  ReleaseRecord release;
  // Extra request headers of the download ("Name: value"); none of ours.
  std::vector<std::string> headers;
  // The download's limits: on connecting, and on any silence of the server
  // afterwards; the download as a whole may take longer.
  std::chrono::nanoseconds timeout{};
};

// True when `offered` is to be offered against the running version text.
using VersionComparator =
    std::function<bool(const std::string& running_version, const ReleaseRecord& offered)>;

// What the facility was registered with (Builder::updater): the updater
// settings of the application configuration, the certificate locations and
// how the program was started.
struct UpdaterSetup {
  std::vector<std::string> endpoints;
  std::string pubkey;
  std::string ca_file;
  std::string ca_dir;
  std::filesystem::path executable;
  std::vector<std::string> args;
};

class Updater {
 public:
  Updater(UpdaterSetup setup, std::string running_version, VersionComparator comparator,
          std::chrono::nanoseconds timeout);

  // GET of the feed with "Accept: application/json", within the time limit
  // as a whole. 204, or a release the comparator turns down: none. An
  // unsuccessful status, a network failure or a record that does not parse:
  // an error text.
  Result<std::optional<ReleaseOffer>> check() const;

  // Downloads the package whole, within the offer's limits on connecting
  // and on silence (a status outside 200-299 fails with
  // "Download request failed with status: <code> <reason>"), calls
  // `on_downloaded`, verifies the signature with the configured key and
  // installs the package over the file that APPIMAGE names.
  Result<void> download_and_install(const ReleaseOffer& offer,
                                    const std::function<void()>& on_downloaded) const;

 private:
  UpdaterSetup setup_;
  std::string running_version_;
  VersionComparator comparator_;
  std::chrono::nanoseconds timeout_;
};

class UpdaterBuilder {
 public:
  UpdaterBuilder(std::optional<UpdaterSetup> setup, std::string running_version);

  UpdaterBuilder& version_comparator(VersionComparator comparator);
  UpdaterBuilder& timeout(std::chrono::nanoseconds limit);
  // Fails when the facility was not registered, there is no feed address or
  // the running version is not a version.
  Result<Updater> build() const;

 private:
  std::optional<UpdaterSetup> setup_;
  std::string running_version_;
  VersionComparator comparator_;
  std::chrono::nanoseconds timeout_ = std::chrono::seconds(30);
};

// The application's standard builder: its updater settings, its version and
// the executable and arguments it was started with.
UpdaterBuilder updater_builder(const AppHandle& app);

// The facility's part of Builder::build: reads the updater settings, and sets
// SSL_CERT_FILE and SSL_CERT_DIR for the process when they are unset. Main
// thread, before other threads start.
UpdaterSetup prepare_updater(const nlohmann::ordered_json& settings, std::vector<std::string> args);

// Writes `bytes` over `target`: a temporary file in the same folder, the
// target's mode, fsync, rename. On failure nothing of the new file is left
// and the target is unchanged.
Result<void> replace_file_atomically(const std::filesystem::path& target, std::string_view bytes);

// Saves the window state, gives up the single-instance name and replaces the
// process with the program started again with the same arguments: the file
// that APPIMAGE names when set, else the running executable. Returns only
// when that fails (the error text).
Failure restart(const AppHandle& app);

}  // namespace telvo::shell
