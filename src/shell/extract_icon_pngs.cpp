// Build-time tool: writes each PNG image of an ICO file as OUT_DIR/<side>.png, the icon
// theme sizes of the application icon.
//   extract_icon_pngs ICO OUT_DIR
#include "shell/window_icon.hpp"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: extract_icon_pngs ICO OUT_DIR\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    int written = 0;
    for (const auto& image : orvex::shell::ico_images(file)) {
        if (!image.is_png() || image.width != image.height) continue;
        std::ofstream out(std::string(argv[2]) + "/" + std::to_string(image.width) + ".png", std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.data.data()), std::streamsize(image.data.size()));
        if (!out) return 1;
        ++written;
    }
    std::printf("%d icon images\n", written);
    return 0;
}
