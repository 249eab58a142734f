// Finds a viewable X window by its title and reports it:
//   x_window_probe TITLE  ->  "window <id> <width> <height> <colours> <icon16> <min>" or "absent"
// <colours> is the number of distinct colours on a grid of the window's pixels (a blank
// view has one); <icon16> is "icon16" when the window's icon list holds a 16 x 16 image,
// else "noicon16"; <min> is the minimum size the window asks for, "<w>x<h>" or "none".
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "x_windows.hpp"

#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <string>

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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: x_window_probe TITLE\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "x_window_probe: no display\n");
        return 2;
    }
    auto window = x_windows::find(display, DefaultRootWindow(display), argv[1]);
    if (!window) {
        std::printf("absent\n");
        XCloseDisplay(display);
        return 0;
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
