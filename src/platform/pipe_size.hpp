#pragma once
// Pipe buffers sized for streams of large frames.
#include <fcntl.h>

#include <algorithm>
#include <cstddef>

namespace orvex::platform {

inline constexpr std::size_t kFramePipeBytes = 1u << 20;

// Asks for a pipe buffer of `bytes` (the system caps it) so a frame of several MiB
// crosses in a few copies instead of one per 64 KiB; a refusal is harmless.
inline void grow_pipe(int fd, std::size_t bytes = kFramePipeBytes) {
    if (fd < 0) return;
    (void)::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(std::min<std::size_t>(bytes, 1u << 30)));
}

}  // namespace orvex::platform
