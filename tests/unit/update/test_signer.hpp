/*
 * Each instance draws a fresh random key pair in its constructor. The methods build on one
 * another: sign_file writes the trusted comment, sign assembles the four-line signature text,
 * sign_bytes makes both Ed25519 signatures inside it, and base64 encodes the two binary lines. All
 * signatures of one instance verify against its public_key and no other instance's.
 */
#pragma once
// Minisign-form signatures made with a throw-away Ed25519 key, for the installer tests.
#include "update/app_update.hpp"

#include <sodium.h>

#include <string>
#include <string_view>
#include <vector>

namespace orvex::test {

struct TestSigner {
    update::PublicKey public_key{};
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret_key{};

    TestSigner() {
        if (sodium_init() < 0) std::abort();
        crypto_sign_keypair(public_key.data(), secret_key.data());
    }

    static std::string base64(const std::vector<std::uint8_t>& bytes) {
        // The length macro counts the terminating zero: 74 bytes need 100 characters plus one, so
        // 101.
        std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
        sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
        out.resize(out.size() - 1);  // the terminating zero
        return out;
    }

    std::vector<std::uint8_t> sign_bytes(const std::uint8_t* data, std::size_t size) const {
        std::vector<std::uint8_t> sig(crypto_sign_BYTES);
        crypto_sign_detached(sig.data(), nullptr, data, size, secret_key.data());
        return sig;
    }

    // The signature file of `file`; `prehashed` signs its BLAKE2b-512 hash ("ED").
    std::string sign(std::string_view file, std::string_view trusted_comment, bool prehashed = true) const {
        std::vector<std::uint8_t> message(file.begin(), file.end());
        if (prehashed) {
            std::vector<std::uint8_t> hash(crypto_generichash_BYTES_MAX);
            crypto_generichash(hash.data(), hash.size(), message.data(), message.size(), nullptr, 0);
            message = hash;
        }
        auto sig = sign_bytes(message.data(), message.size());
        // Two algorithm letters and an eight-byte key id, fixed at 1 to 8, precede the 64-byte
        // signature: 74 bytes.
        std::vector<std::uint8_t> first{'E', prehashed ? std::uint8_t('D') : std::uint8_t('d'), 1, 2, 3, 4, 5, 6, 7, 8};
        first.insert(first.end(), sig.begin(), sig.end());
        // The second signature covers the first one followed by the trusted comment, so a changed
        // comment fails even when the file is intact.
        std::vector<std::uint8_t> global(sig.begin(), sig.end());
        global.insert(global.end(), trusted_comment.begin(), trusted_comment.end());
        return "untrusted comment: signature from a test key\n" + base64(first) + "\ntrusted comment: " +
               std::string(trusted_comment) + "\n" + base64(sign_bytes(global.data(), global.size())) + "\n";
    }

    std::string sign_file(std::string_view file, std::string_view name) const {
        return sign(file, "timestamp:1700000000\tfile:" + std::string(name) + "\thashed");
    }
};

}  // namespace orvex::test
