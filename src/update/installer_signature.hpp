#pragma once
// Detached Ed25519 signatures of installers, in the minisign text form:
//   untrusted comment: <text>
//   base64(algorithm "Ed" or "ED" | key id (8) | signature (64))
//   trusted comment: <text>
//   base64(signature (64) over the signature bytes and the trusted comment)
// "ED" signs the BLAKE2b-512 hash of the file instead of the file itself.
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace orvex::update {

using PublicKey = std::array<std::uint8_t, 32>;

// Succeeds when `signature_text` is a valid signature of `file` by one of `keys` whose
// trusted comment names `file_name` (a "file:<name>" field, fields split by tabs).
std::expected<void, std::string> verify_installer_signature(std::span<const std::uint8_t> file,
                                                            std::string_view signature_text,
                                                            std::string_view file_name,
                                                            std::span<const PublicKey> keys);

// The 32 key bytes of a minisign public key (its base64 line, or the whole key file).
std::expected<PublicKey, std::string> parse_public_key(std::string_view text);

}  // namespace orvex::update
