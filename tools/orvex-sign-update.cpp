// Signs an update installer for release: writes <installer>.sig in minisign form, with a
// trusted comment naming the installer file.
//   orvex-sign-update SECRET.pem INSTALLER [KEY_ID]
// SECRET.pem is an Ed25519 private key in PKCS#8 PEM form (openssl genpkey -algorithm
// ed25519); KEY_ID is the 16-digit hexadecimal id shown in the public key's comment.
#include "update/installer_signature.hpp"

#include <sodium.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The 32-byte seed at the end of a PKCS#8 Ed25519 key (48 bytes of DER).
std::vector<std::uint8_t> seed_from_pem(const std::string& pem) {
    std::string body;
    std::istringstream lines(pem);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("-----")) body += line;
    }
    std::vector<std::uint8_t> der(body.size());
    std::size_t size = 0;
    if (sodium_base642bin(der.data(), der.size(), body.data(), body.size(), "\r", &size, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        size != 48) {
        return {};
    }
    return {der.begin() + 16, der.begin() + 48};
}

// Displayed ids are the little-endian number, so the bytes come in reverse.
orvex::update::KeyId key_id_from_hex(const std::string& hex) {
    orvex::update::KeyId id{};
    if (hex.size() != 16) return id;
    for (std::size_t i = 0; i < 8; ++i) id[7 - i] = static_cast<std::uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    return id;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4 || sodium_init() < 0) {
        std::fprintf(stderr, "usage: orvex-sign-update SECRET.pem INSTALLER [KEY_ID]\n");
        return 2;
    }
    auto seed = seed_from_pem(read_all(argv[1]));
    auto key = orvex::update::signing_key_from_seed(seed, key_id_from_hex(argc == 4 ? argv[3] : ""));
    if (!key) {
        std::fprintf(stderr, "%s: not an Ed25519 private key\n", argv[1]);
        return 1;
    }
    const std::string installer = read_all(argv[2]);
    const std::string name = std::filesystem::path(argv[2]).filename().string();
    auto text = orvex::update::sign_installer(
        std::span(reinterpret_cast<const std::uint8_t*>(installer.data()), installer.size()), *key,
        {orvex::update::installer_comment(name, static_cast<std::int64_t>(std::time(nullptr))), true});
    std::ofstream(std::string(argv[2]) + ".sig", std::ios::binary) << text;
    std::vector<std::uint8_t> pub{'E', 'd'};
    pub.insert(pub.end(), key->id.begin(), key->id.end());
    pub.insert(pub.end(), key->public_key.begin(), key->public_key.end());
    std::string line(sodium_base64_ENCODED_LEN(pub.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(line.data(), line.size(), pub.data(), pub.size(), sodium_base64_VARIANT_ORIGINAL);
    std::printf("signed %s with public key %s\n", name.c_str(), line.c_str());
    return 0;
}
