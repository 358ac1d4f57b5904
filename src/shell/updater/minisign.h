// Verifying minisign signatures with libsodium: the public-key file (an
// untrusted comment line, then base64 of "Ed", the 8-byte key id and the
// 32-byte Ed25519 key) and the signature file (an untrusted comment line,
// base64 of the algorithm, the key id and the 64-byte signature, the
// "trusted comment: " line, and base64 of the 64-byte global signature over
// the signature and the trusted comment). The algorithm "Ed" signs the data
// itself, "ED" its 64-byte BLAKE2b hash.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace telvo::shell::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  // True for "ED" (the data's BLAKE2b-512 hash is signed), false for "Ed".
  bool prehashed = false;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// The text of a public-key file (two lines), or the key line alone.
Result<PublicKey> parse_public_key(std::string_view text);

// The text of a signature file (four lines).
Result<Signature> parse_signature(std::string_view text);

// Base64 (standard alphabet, padded) of a whole file, as the release feed and
// the built-in key carry them; surrounding white space is ignored.
Result<std::string> decode_base64_text(std::string_view text);

// Checks `data` against the signature: the key ids match, the signature is
// the key's over the data (or its hash), and the global signature covers the
// signature and the trusted comment.
Result<void> verify(const PublicKey& key, const Signature& signature, std::string_view data);

}  // namespace telvo::shell::minisign
