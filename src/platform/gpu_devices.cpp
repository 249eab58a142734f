/*
 * Tests for device nodes without opening them; errors count as absence, so the probe never throws
 * for a missing folder.
 */
#include "platform/gpu_devices.hpp"

#include <system_error>

namespace orvex::platform {

namespace {

bool present(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::exists(p, ec);
}

// The folder must hold something: an empty one gives false, as does one that cannot be listed.
bool has_entries(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    return !ec && it != std::filesystem::directory_iterator();
}

}  // namespace

GpuDevices gpu_devices(const std::filesystem::path& dev_root) {
    const bool wsl_gpu = present(dev_root / "dxg");
    return {present(dev_root / "nvidiactl") || present(dev_root / "nvidia0") || wsl_gpu,
            has_entries(dev_root / "dri") || wsl_gpu};
}

}  // namespace orvex::platform
