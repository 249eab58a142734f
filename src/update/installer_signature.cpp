/*
 * Verifies detached minisign signatures with libsodium and reads minisign public keys. A signature
 * text is split into lines, decoded and size-checked; the file, or its hash, is then tried against
 * each accepted key until one fits. That key must also have signed the trusted comment, and only
 * then is the file name in the comment compared. libsodium is initialised before the first
 * verification.
 */
#include "update/installer_signature.hpp"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace orvex::update {

namespace {

constexpr std::size_t kAlgorithmSize = 2;
constexpr std::size_t kKeyIdSize = 8;
constexpr std::size_t kSignatureSize = crypto_sign_BYTES;
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

struct ParsedSignature {
    std::string algorithm;
    std::array<std::uint8_t, kSignatureSize> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, kSignatureSize> global_signature{};
};

bool sodium_ready() {
    // Runs once, even with several threads calling, and the outcome is kept. sodium_init returns 1
    // when the library was already initialised, which counts as ready.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    std::vector<std::uint8_t> out(text.size() * 3 / 4 + 3);
    std::size_t size = 0;
    // With no characters to ignore and no end pointer, the whole text must be padded standard
    // base64; a stray blank or trailing character fails it.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &size, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
        return std::nullopt;
    }
    out.resize(size);
    return out;
}

// Returns views into `text`, which must outlive them. Drops a carriage return before the line feed
// and adds no empty line after a final one: "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::optional<ParsedSignature> parse_signature(std::string_view text) {
    auto lines = split_lines(text);
    if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) return std::nullopt;
    auto first = decode_base64(lines[1]);
    auto global = decode_base64(lines[3]);
    // The exact sizes make the fixed offsets and the copies into 64-byte arrays below stay in
    // range.
    if (!first || first->size() != kAlgorithmSize + kKeyIdSize + kSignatureSize || !global ||
        global->size() != kSignatureSize) {
        return std::nullopt;
    }
    ParsedSignature parsed;
    parsed.algorithm.assign(first->begin(), first->begin() + kAlgorithmSize);
    if (parsed.algorithm != "Ed" && parsed.algorithm != "ED") return std::nullopt;
    // Skips the key id, which is not used to choose a key: verification tries the keys in turn.
    std::copy(first->begin() + kAlgorithmSize + kKeyIdSize, first->end(), parsed.signature.begin());
    // Kept byte for byte without its prefix, because the global signature covers exactly this
    // text.
    parsed.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    std::copy(global->begin(), global->end(), parsed.global_signature.begin());
    return parsed;
}

// Compares whole tab-separated fields: in "timestamp:1\tfile:a.run" the second field matches
// a.run, while "file:a.run.bak" does not.
bool names_file(std::string_view comment, std::string_view file_name) {
    while (true) {
        std::size_t tab = comment.find('\t');
        if (comment.substr(0, tab) == "file:" + std::string(file_name)) return true;
        if (tab == std::string_view::npos) return false;
        comment.remove_prefix(tab + 1);
    }
}

// Both signatures must verify under the same key. The first covers the file or its hash; the
// second covers the first signature followed by the trusted comment, and without it the file name
// in that comment could be altered unnoticed.
bool signed_by(const ParsedSignature& sig, std::span<const std::uint8_t> message, const PublicKey& key) {
    if (crypto_sign_verify_detached(sig.signature.data(), message.data(), message.size(), key.data()) != 0) return false;
    std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
    global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
    return crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(), key.data()) == 0;
}

}  // namespace

std::expected<void, std::string> verify_installer_signature(std::span<const std::uint8_t> file,
                                                            std::string_view signature_text,
                                                            std::string_view file_name,
                                                            std::span<const PublicKey> keys) {
    if (!sodium_ready()) return std::unexpected(std::string("The signature check cannot be run"));
    auto sig = parse_signature(signature_text);
    if (!sig) return std::unexpected(std::string("The update package has no valid signature"));
    // Declared outside the branch because `message` may point into it until the keys have been
    // tried.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    std::span<const std::uint8_t> message = file;
    if (sig->algorithm == "ED") {
        crypto_generichash(hash.data(), hash.size(), file.data(), file.size(), nullptr, 0);
        message = hash;
    }
    // An empty key list matches nothing, so the file is refused.
    bool trusted = std::any_of(keys.begin(), keys.end(), [&](const PublicKey& key) { return signed_by(*sig, message, key); });
    if (!trusted) return std::unexpected(std::string("The update package is not signed by the publisher"));
    // Checked last, as the comment proves nothing until its signature has been verified.
    if (!names_file(sig->trusted_comment, file_name)) {
        return std::unexpected(std::string("The update package's signature is for another file"));
    }
    return {};
}

std::expected<PublicKey, std::string> parse_public_key(std::string_view text) {
    auto lines = split_lines(text);
    // A lone base64 line is taken as it is; after an untrusted comment the second line is used.
    // Empty text fails the size check below.
    std::string_view line = lines.empty() ? text : lines.back();
    if (lines.size() >= 2 && lines[0].starts_with(kUntrusted)) line = lines[1];
    auto bytes = decode_base64(line);
    if (!bytes || bytes->size() != kAlgorithmSize + kKeyIdSize + 32 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
        return std::unexpected(std::string("not a minisign public key"));
    }
    PublicKey key{};
    // The key is the last 32 of the 42 bytes, after the algorithm and key id.
    std::copy(bytes->end() - 32, bytes->end(), key.begin());
    return key;
}

}  // namespace orvex::update
