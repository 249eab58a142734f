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
using SecretKey = std::array<std::uint8_t, 64>;
using KeyId = std::array<std::uint8_t, 8>;

struct SigningKey {
    PublicKey public_key{};
    SecretKey secret_key{};
    KeyId id{};
};

// How a signature is made: the hashed form ("ED") unless told otherwise.
struct SignOptions {
    std::string trusted_comment;
    bool prehashed = true;
};

// Succeeds when `signature_text` is a valid signature of `file` by one of `keys` whose
// trusted comment names `file_name` (a "file:<name>" field, fields split by tabs).
std::expected<void, std::string> verify_installer_signature(std::span<const std::uint8_t> file,
                                                            std::string_view signature_text,
                                                            std::string_view file_name,
                                                            std::span<const PublicKey> keys);

// The signing key of a 32-byte Ed25519 seed.
std::expected<SigningKey, std::string> signing_key_from_seed(std::span<const std::uint8_t> seed, const KeyId& id);

// The signature text of `file`.
std::string sign_installer(std::span<const std::uint8_t> file, const SigningKey& key, const SignOptions& options);

// The trusted comment that names an installer: "timestamp:<seconds>\tfile:<name>\thashed".
std::string installer_comment(std::string_view file_name, std::int64_t timestamp);

// The 32 key bytes of a minisign public key (its base64 line, or the whole key file).
std::expected<PublicKey, std::string> parse_public_key(std::string_view text);

}  // namespace orvex::update
