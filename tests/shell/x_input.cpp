// Drives a window under a virtual display as a user would, through the XTest extension, and
// reports the dialogs it has:
//   x_input click TITLE X Y      a left click at (X, Y) inside the window titled TITLE
//   x_input key TITLE KEYSYM     the window takes the keyboard focus, then the key is pressed
//   x_input dialog-key TITLE KEYSYM   the same in the first dialog of that window
//   x_input dialogs TITLE        "dialogs <n> modal <m>": the viewable windows transient for
//                                that window, and how many of them say they are modal
// Exit status 1 when the window (or, for dialog-key, its dialog) is not there.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include "x_windows.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool says_modal(Display* display, Window window) {
    Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    Atom modal = XInternAtom(display, "_NET_WM_STATE_MODAL", False);
    Atom type;
    int format;
    unsigned long count = 0, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, state, 0, 64, False, XA_ATOM, &type, &format, &count, &after, &data) !=
            Success || !data)
        return false;
    bool found = false;
    auto* atoms = reinterpret_cast<Atom*>(data);
    for (unsigned long i = 0; i < count && !found; ++i) found = atoms[i] == modal;
    XFree(data);
    return found;
}

// The viewable top-level windows whose WM_TRANSIENT_FOR names `owner` (popups such as
// tooltips, which bypass the window manager, are not dialogs).
std::vector<Window> dialogs_of(Display* display, Window owner) {
    std::vector<Window> found;
    Window root, up, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &up, &children, &count)) return found;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        Window for_window = 0;
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
            !attributes.override_redirect && XGetTransientForHint(display, children[i], &for_window) && for_window == owner)
            found.push_back(children[i]);
    }
    if (children) XFree(children);
    return found;
}

void press_key(Display* display, Window window, const char* name) {
    KeySym sym = XStringToKeysym(name);
    KeyCode code = XKeysymToKeycode(display, sym);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XSync(display, False);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string verb = argc >= 3 ? argv[1] : "";
    const bool known = (verb == "click" && argc == 5) || ((verb == "key" || verb == "dialog-key") && argc == 4) ||
                       (verb == "dialogs" && argc == 3);
    if (!known) {
        std::fprintf(stderr, "usage: x_input click TITLE X Y | key TITLE KEYSYM | dialog-key TITLE KEYSYM | dialogs TITLE\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    int event, error, major, minor;
    if (!display || !XTestQueryExtension(display, &event, &error, &major, &minor)) {
        std::fprintf(stderr, "x_input: no display with the XTest extension\n");
        return 2;
    }
    auto window = x_windows::find(display, DefaultRootWindow(display), argv[2]);
    int status = window ? 0 : 1;
    if (window && verb == "click") {
        int x = 0, y = 0;
        Window child;
        XTranslateCoordinates(display, *window, DefaultRootWindow(display), std::atoi(argv[3]), std::atoi(argv[4]), &x,
                              &y, &child);
        XTestFakeMotionEvent(display, DefaultScreen(display), x, y, CurrentTime);
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        XSync(display, False);
    } else if (window && verb == "key") {
        press_key(display, *window, argv[3]);
    } else if (window && verb == "dialog-key") {
        auto dialogs = dialogs_of(display, *window);
        if (dialogs.empty()) status = 1;
        else press_key(display, dialogs.front(), argv[3]);
    } else if (verb == "dialogs") {
        auto dialogs = window ? dialogs_of(display, *window) : std::vector<Window>{};
        int modal = 0;
        for (Window dialog : dialogs) modal += says_modal(display, dialog) ? 1 : 0;
        std::printf("dialogs %zu modal %d\n", dialogs.size(), modal);
    }
    XCloseDisplay(display);
    return status;
}
