/*
 * Parses minisign public keys and signatures from their text and checks data against them with
 * libsodium. split_lines and trim reduce the text to lines, and decode_exact turns each base64
 * line into a byte array of a fixed size. The parsers then cut the algorithm tag, key id, key or
 * signature out at fixed offsets. verify compares the key ids, checks the Ed25519 signature over
 * the data or its BLAKE2b hash, then checks the global signature over the signature bytes followed
 * by the trusted comment. Each entry point first makes sure libsodium is initialised.
 */
#include "shell/updater/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <vector>

namespace telvo::shell::minisign {
namespace {

// The untrusted comment is recognised only by this prefix and is otherwise ignored. The trusted
// prefix includes its space, so the stored comment starts right after it.
constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// Key and signature lines are a few dozen characters; anything much longer
// is not one of ours.
constexpr std::size_t kMaxTrustedComment = 8192;

bool ensure_sodium() {
  // sodium_init runs once and its result is kept; a failure makes every public function here fail.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Splits on "\n", dropping one "\r" before it.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string_view trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Exactly `size` bytes of base64, else none.
template <std::size_t N>
bool decode_exact(std::string_view text, std::array<std::uint8_t, N>& out) {
  // The three spare bytes let a slightly longer payload decode, so the length test below rejects
  // it; longer input makes sodium_base642bin fail.
  std::array<std::uint8_t, N + 3> buffer{};
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(buffer.data(), buffer.size(), text.data(), text.size(), nullptr, &length,
                        &end, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return false;
  }
  // end must reach the end of the text, so stray characters after the base64 fail, and the decoded
  // length must be exactly N.
  if (end != text.data() + text.size() || length != N) return false;
  std::copy_n(buffer.begin(), N, out.begin());
  return true;
}

}  // namespace

Result<std::string> decode_base64_text(std::string_view text) {
  if (!ensure_sodium()) return fail("signature verifier could not be initialised");
  text = trim(text);
  // Every four base64 characters give at most three bytes, and the extra three cover an incomplete
  // last group; 8 characters get room for 9 bytes.
  std::string decoded(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(),
                        text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return fail("invalid base64 text");
  }
  decoded.resize(length);
  return decoded;
}

Result<PublicKey> parse_public_key(std::string_view text) {
  if (!ensure_sodium()) return fail("signature verifier could not be initialised");
  std::vector<std::string_view> lines = split_lines(trim(text));
  // A two-line file drops its comment line, and a single line is taken as the key itself. Two
  // lines whose first lacks the prefix stay two and fail.
  if (lines.size() == 2 && lines[0].starts_with(kUntrustedPrefix)) lines.erase(lines.begin());
  if (lines.size() != 1) return fail("invalid public key: expected a comment line and a key line");
  // 42 bytes: the 2-byte algorithm tag, the 8-byte key id and the 32-byte key.
  std::array<std::uint8_t, 42> raw{};
  if (!decode_exact(trim(lines[0]), raw)) {
    return fail("invalid public key: the key line is not a minisign key");
  }
  // Only "Ed" keys are accepted.
  if (raw[0] != 'E' || raw[1] != 'd') {
    return fail("invalid public key: unsupported signature algorithm");
  }
  PublicKey key;
  std::copy_n(raw.begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw.begin() + 10, 32, key.key.begin());
  return key;
}

Result<Signature> parse_signature(std::string_view text) {
  if (!ensure_sodium()) return fail("signature verifier could not be initialised");
  const std::vector<std::string_view> lines = split_lines(trim(text));
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix)) {
    return fail("invalid signature: expected four lines with a trusted comment");
  }
  // 74 bytes: the 2-byte tag, the 8-byte key id and the 64-byte signature.
  std::array<std::uint8_t, 74> raw{};
  if (!decode_exact(trim(lines[1]), raw))
    return fail("invalid signature: the signature line is not a minisign signature");
  Signature signature;
  if (raw[0] == 'E' && raw[1] == 'd') {
    signature.prehashed = false;
  } else if (raw[0] == 'E' && raw[1] == 'D') {
    signature.prehashed = true;
  } else {
    return fail("invalid signature: unsupported signature algorithm");
  }
  std::copy_n(raw.begin() + 2, 8, signature.key_id.begin());
  std::copy_n(raw.begin() + 10, 64, signature.signature.begin());
  // The comment keeps its bytes as written, apart from the one "\r" removed by split_lines,
  // because the global signature covers them exactly.
  const std::string_view comment = lines[2].substr(kTrustedPrefix.size());
  // Bounds the copy of a comment taken from untrusted input.
  if (comment.size() > kMaxTrustedComment)
    return fail("invalid signature: trusted comment too long");
  signature.trusted_comment = std::string(comment);
  if (!decode_exact(trim(lines[3]), signature.global_signature)) {
    return fail("invalid signature: the global signature line is malformed");
  }
  return signature;
}

Result<void> verify(const PublicKey& key, const Signature& signature, std::string_view data) {
  if (!ensure_sodium()) return fail("signature verifier could not be initialised");
  // The key ids are compared first so that a package signed with another key gets its own message.
  if (signature.key_id != key.key_id) {
    return fail("signature verification failed: the package was signed with another key");
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  int checked = -1;
  if (signature.prehashed) {
    // crypto_generichash_BYTES_MAX is 64, so this is the unkeyed 64-byte BLAKE2b hash that "ED"
    // signs.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), bytes, data.size(), nullptr, 0);
    checked = crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(),
                                          key.key.data());
  } else {
    checked =
        crypto_sign_verify_detached(signature.signature.data(), bytes, data.size(), key.key.data());
  }
  if (checked != 0)
    return fail("signature verification failed: the package does not match its signature");
  // The globally signed message is the 64 signature bytes followed directly by the comment bytes,
  // with no separator.
  std::vector<unsigned char> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                  key.key.data()) != 0) {
    return fail("signature verification failed: the trusted comment does not match its signature");
  }
  return {};
}

}  // namespace telvo::shell::minisign
