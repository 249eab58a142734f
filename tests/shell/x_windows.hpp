#pragma once
// Finding the program's X windows, for the tools that drive the window under a virtual
// display.
#include <X11/Xlib.h>

#include <optional>
#include <string>

namespace x_windows {

// The window's title: _NET_WM_NAME (UTF-8), else WM_NAME.
inline std::string window_title(Display* display, Window window) {
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(display, window, net_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
            Success && data) {
        title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
        return title;
    }
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name) {
        title = name;
        XFree(name);
    }
    return title;
}

// The first viewable window titled `title` under `parent`, depth first.
inline std::optional<Window> find(Display* display, Window parent, const std::string& title) {
    Window root, up, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &up, &children, &count)) return std::nullopt;
    std::optional<Window> found;
    for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
            window_title(display, children[i]) == title)
            found = children[i];
        else
            found = find(display, children[i], title);
    }
    if (children) XFree(children);
    return found;
}

}  // namespace x_windows
