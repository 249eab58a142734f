#pragma once
// Which GPU hardware the machine exposes, judged from its device nodes. A hardware encoder
// or a hardware GL driver cannot open without its device, so a missing node settles the
// question without starting FFmpeg or loading a GL driver.
#include <filesystem>

namespace orvex::platform {

struct GpuDevices {
    bool nvidia = false;  // an NVIDIA driver node (NVENC, NVIDIA's GL)
    bool dri = false;     // a DRM node (Quick Sync through VA-API, Mesa's hardware GL)

    bool any() const { return nvidia || dri; }
};

// Looks under `dev_root` (the system's /dev): NVIDIA through nvidiactl or nvidia0, DRM
// through any entry of dri; a WSL GPU node (dxg) counts for both.
GpuDevices gpu_devices(const std::filesystem::path& dev_root = "/dev");

}  // namespace orvex::platform
