/*
 * Turns the release feed's JSON into a ReleaseRecord. parse_release_record checks the version,
 * then reads notes and pub_date from the top level. url and signature come from the top level, or,
 * when a "platforms" object exists, only from the entry named by the platform key; update_platform
 * gives that key for the build's architecture. Each failure becomes an error text that names the
 * field at fault.
 */
#include "shell/updater/release_record.h"

#include <nlohmann/json.hpp>

#include "version/semver.h"

namespace telvo::shell {
namespace {

// A value of another type counts as absent, not as an error.
std::optional<std::string> optional_string(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// where is a path prefix; with "platforms.linux-x86_64." a missing url reads
// platforms.linux-x86_64."url" is missing or not a string.
Result<std::string> required_string(const nlohmann::json& object, const char* key,
                                    std::string_view where) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) {
    return fail("invalid release record: " + std::string(where) + "\"" + key +
                "\" is missing or not a string");
  }
  return found->get<std::string>();
}

}  // namespace

std::string_view update_platform() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#else
  return "linux-unknown";
#endif
}

Result<ReleaseRecord> parse_release_record(std::string_view json, std::string_view platform) {
  // Parsing with exceptions off yields a discarded value instead of throwing.
  nlohmann::json record = nlohmann::json::parse(json, nullptr, false);
  if (record.is_discarded()) return fail("invalid release record: not JSON");
  if (!record.is_object()) return fail("invalid release record: not a JSON object");
  ReleaseRecord release;
  auto version = required_string(record, "version", "");
  if (!version) return version.failure();
  std::string_view version_text = *version;
  // A leading "v" is common in feeds; the rest must be a version.
  if (version_text.starts_with('v')) version_text.remove_prefix(1);
  if (!version::parse_version(version_text)) {
    return fail("invalid release record: \"version\" is not a semantic version");
  }
  release.version = std::string(version_text);
  release.notes = optional_string(record, "notes");
  release.pub_date = optional_string(record, "pub_date");

  const nlohmann::json* source = &record;
  std::string where;
  // Once "platforms" exists, top-level url and signature are ignored, even if the platform's entry
  // lacks them.
  if (auto platforms = record.find("platforms"); platforms != record.end()) {
    if (!platforms->is_object()) return fail("invalid release record: \"platforms\" is no object");
    auto entry = platforms->find(std::string(platform));
    if (entry == platforms->end() || !entry->is_object()) {
      return fail("the release has no package for the platform " + std::string(platform));
    }
    source = &*entry;
    where = "platforms." + std::string(platform) + ".";
  }
  auto url = required_string(*source, "url", where);
  if (!url) return url.failure();
  auto signature = required_string(*source, "signature", where);
  if (!signature) return signature.failure();
  release.url = std::move(*url);
  release.signature = std::move(*signature);
  return release;
}

}  // namespace telvo::shell
