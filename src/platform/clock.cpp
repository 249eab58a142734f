/*
 * Turns a time point into local text with its UTC offset, and draws random identifiers. The two
 * functions share no state.
 */
#include "platform/clock.hpp"

#include <sys/random.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <random>

namespace orvex::platform {

std::string rfc3339_local(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto since = when.time_since_epoch();
    auto secs = duration_cast<seconds>(since);
    auto nanos = duration_cast<nanoseconds>(since - secs).count();
    // Casts truncate toward zero, so 0.25 s before the epoch arrives as 0 s and -250,000,000 ns
    // and becomes -1 s and 750,000,000 ns.
    if (nanos < 0) {  // times before the epoch: borrow a second
        secs -= seconds(1);
        nanos += 1'000'000'000;
    }
    std::time_t t = static_cast<std::time_t>(secs.count());
    std::tm local{};
    localtime_r(&t, &local);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
    std::string out = buf;
    // The shortest width that loses nothing wins: 120,000,000 ns gives ".120", 120,500,000 ns
    // gives ".120500".
    if (nanos != 0) {
        if (nanos % 1'000'000 == 0) {
            std::snprintf(buf, sizeof buf, ".%03lld", static_cast<long long>(nanos / 1'000'000));
        } else if (nanos % 1'000 == 0) {
            std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(nanos / 1'000));
        } else {
            std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(nanos));
        }
        out += buf;
    }
    long off = local.tm_gmtoff;
    const char sign = off < 0 ? '-' : '+';
    // The sign is already kept, so the division works on a positive number: -12600 s prints
    // "-03:30".
    if (off < 0) off = -off;
    std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, off / 3600, (off % 3600) / 60);
    out += buf;
    return out;
}

std::string uuid_v4() {
    unsigned char b[16];
    std::size_t got = 0;
    // getrandom may deliver fewer bytes than asked, so each pass continues at `got`; a failure
    // leaves the count short.
    while (got < sizeof b) {
        ssize_t n = getrandom(b + got, sizeof b - got, 0);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got < sizeof b) {  // getrandom unavailable: fall back to the library's device
        std::random_device rd;
        for (auto& x : b) x = static_cast<unsigned char>(rd());
    }
    // Fixes the version and variant bits: the 13th hex digit becomes 4, the 17th one of 8, 9, a or
    // b.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    static const char* hex = "0123456789abcdef";
    std::string s;
    s.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
        s += hex[b[i] >> 4];
        s += hex[b[i] & 0x0F];
    }
    return s;
}

}  // namespace orvex::platform
