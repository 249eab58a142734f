#pragma once
// A throw-away release key for the installer tests.
#include "update/installer_signature.hpp"

#include <sodium.h>

#include <string>
#include <string_view>

namespace orvex::test {

struct TestSigner {
    update::SigningKey key;
    update::PublicKey public_key{};

    TestSigner() {
        if (sodium_init() < 0) std::abort();
        std::array<std::uint8_t, 32> seed{};
        randombytes_buf(seed.data(), seed.size());
        key = *update::signing_key_from_seed(seed, {1, 2, 3, 4, 5, 6, 7, 8});
        public_key = key.public_key;
    }

    // The signature file of `file`; `prehashed` false signs the file itself ("Ed").
    std::string sign(std::string_view file, std::string trusted_comment, bool prehashed = true) const {
        auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
        return update::sign_installer(bytes, key, {std::move(trusted_comment), prehashed});
    }

    std::string sign_file(std::string_view file, std::string_view name) const {
        return sign(file, update::installer_comment(name, 1700000000));
    }
};

}  // namespace orvex::test
