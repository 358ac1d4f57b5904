// libFuzzer target for what the updater reads from the network: any bytes go
// in as the release feed's record, as a minisign signature file and as a
// public-key file. The readers must not crash; a record they accept must
// carry a Semantic Versioning text that writes back as read and ranks equal
// to itself; a signature or key they accept must survive verification
// against arbitrary data without crashing, and a signature never verifies
// with a key whose id differs.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "shell/updater/minisign.h"
#include "shell/updater/release_record.h"
#include "version/semver.h"

namespace {

using telvo::fuzz::check;
namespace minisign = telvo::shell::minisign;

void check_record(std::string_view input) {
  auto record = telvo::shell::parse_release_record(input, "linux-x86_64");
  if (!record) {
    check(!record.error().empty());
    return;
  }
  auto version = telvo::version::parse_version(record->version);
  check(version.has_value());
  check(telvo::version::version_text(*version) == record->version);
  check(telvo::version::compare_versions(*version, *version) == 0);
  // The signature text of an accepted record goes on to the signature reader.
  (void)minisign::parse_signature(record->signature);
}

void check_signature(std::string_view input) {
  auto signature = minisign::parse_signature(input);
  auto key = minisign::parse_public_key(input);
  if (signature) {
    minisign::PublicKey other;
    other.key_id = signature->key_id;
    other.key_id[0] ^= 0xff;
    check(!minisign::verify(other, *signature, input));
    minisign::PublicKey same;
    same.key_id = signature->key_id;
    (void)minisign::verify(same, *signature, input);
  }
  if (key && signature) (void)minisign::verify(*key, *signature, input);
  (void)minisign::decode_base64_text(input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_record(input);
  check_signature(input);
  return 0;
}
