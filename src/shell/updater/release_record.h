// The release feed's record: which version is offered, where its package
// is and the package's signature.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace telvo::shell {

// The platform's key in a feed's "platforms" object ("linux-x86_64").
std::string_view update_platform();

// One release as the feed describes it.
struct ReleaseRecord {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;
};

// The feed's JSON: "version", "notes", "pub_date" at the top level, "url" and
// "signature" at the top level or under "platforms" keyed by `platform`. The
// version must be Semantic Versioning text. An error text for anything else.
Result<ReleaseRecord> parse_release_record(std::string_view json, std::string_view platform);

}  // namespace telvo::shell
