#pragma once
// Which video-encoding hardware the machine exposes, judged from its device nodes. A
// hardware encoder cannot open without its device, so a missing node settles the question
// without starting FFmpeg.
#include <filesystem>

namespace orvex::platform {

struct EncoderDevices {
    bool nvidia = false;  // an NVIDIA driver node (NVENC)
    bool dri = false;     // a DRM node (Quick Sync through VA-API)
};

// Looks under `dev_root` (the system's /dev): NVIDIA through nvidiactl or nvidia0, DRM
// through any entry of dri; a WSL GPU node (dxg) counts for both.
EncoderDevices encoder_devices(const std::filesystem::path& dev_root = "/dev");

}  // namespace orvex::platform
