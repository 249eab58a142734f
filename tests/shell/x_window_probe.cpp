// Finds a viewable X window by its title and reports it:
//   x_window_probe TITLE  ->  "window <id> <width> <height> <colours> <icon16> <min>" or "absent"
// <colours> is the number of distinct colours on a grid of the window's pixels (a blank
// view has one); <icon16> is "icon16" when the window's icon list holds a 16 x 16 image,
// else "noicon16"; <min> is the minimum size the window asks for, "<w>x<h>" or "none".
//   x_window_probe --watch TITLE X Y W H SECONDS  ->  "pictures <changes> distinct <n>
//       grabs <grabs> seconds <s>": the W x H area at (X, Y) of the window grabbed again and
//       again for SECONDS; <changes> counts the grabs that differ from the grab before.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "x_windows.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace {

bool has_16px_icon(Display* display, Window window) {
    Atom type;
    int format;
    unsigned long count = 0, after;
    unsigned char* data = nullptr;
    Atom icon = XInternAtom(display, "_NET_WM_ICON", False);
    if (XGetWindowProperty(display, window, icon, 0, 1 << 20, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) != Success || !data)
        return false;
    // Entries: width, height, then width * height pixels (each a long in Xlib's view).
    auto* values = reinterpret_cast<unsigned long*>(data);
    bool found = false;
    for (unsigned long at = 0; at + 2 <= count && !found;) {
        unsigned long width = values[at], height = values[at + 1];
        found = width == 16 && height == 16;
        at += 2 + width * height;
    }
    XFree(data);
    return found;
}

// FNV-1a over the pixels of the grabbed area.
std::uint64_t picture_hash(XImage* image) {
    std::uint64_t hash = 14695981039346656037ull;
    for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x) {
            hash ^= XGetPixel(image, x, y);
            hash *= 1099511628211ull;
        }
    }
    return hash;
}

int watch(Display* display, Window window, int x, int y, int width, int height, double seconds) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::set<std::uint64_t> distinct;
    std::optional<std::uint64_t> last;
    long changes = 0, grabs = 0;
    while (Clock::now() < end) {
        XImage* image = XGetImage(display, window, x, y, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
        if (!image) {
            std::fprintf(stderr, "x_window_probe: the area cannot be grabbed\n");
            return 2;
        }
        const std::uint64_t hash = picture_hash(image);
        XDestroyImage(image);
        ++grabs;
        if (last && *last != hash) ++changes;
        last = hash;
        distinct.insert(hash);
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("pictures %ld distinct %zu grabs %ld seconds %.2f\n", changes, distinct.size(), grabs, took);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool watching = argc == 8 && std::string(argv[1]) == "--watch";
    if (argc != 2 && !watching) {
        std::fprintf(stderr, "usage: x_window_probe TITLE | --watch TITLE X Y WIDTH HEIGHT SECONDS\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "x_window_probe: no display\n");
        return 2;
    }
    auto window = x_windows::find(display, DefaultRootWindow(display), watching ? argv[2] : argv[1]);
    if (!window) {
        std::printf("absent\n");
        XCloseDisplay(display);
        return 0;
    }
    if (watching) {
        auto number = [&](int i) { return std::atoi(argv[i]); };
        int status = watch(display, *window, number(3), number(4), number(5), number(6), std::atof(argv[7]));
        XCloseDisplay(display);
        return status;
    }
    XWindowAttributes attributes;
    XGetWindowAttributes(display, *window, &attributes);
    std::set<unsigned long> colours;
    if (XImage* image = XGetImage(display, *window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap)) {
        for (int y = 0; y < attributes.height; y += 3)
            for (int x = 0; x < attributes.width; x += 3) colours.insert(XGetPixel(image, x, y));
        XDestroyImage(image);
    }
    XSizeHints hints{};
    long supplied = 0;
    std::string min = "none";
    if (XGetWMNormalHints(display, *window, &hints, &supplied) && (hints.flags & PMinSize))
        min = std::to_string(hints.min_width) + "x" + std::to_string(hints.min_height);
    std::printf("window %lu %d %d %zu %s %s\n", *window, attributes.width, attributes.height, colours.size(),
                has_16px_icon(display, *window) ? "icon16" : "noicon16", min.c_str());
    XCloseDisplay(display);
    return 0;
}
