/*
 * Sends the top-level windows of an X display the WM_DELETE_WINDOW message a window manager sends,
 * and counts those asked. The program decides what to do with it, so the caller still has to wait
 * for its end. Zero also stands for a display that could not be opened.
 */
#include "support/x_close.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace corvane_test {

namespace {

// A window may go between the listing and the message: not a failure.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

}  // namespace

int x_close_windows(const std::string& display_name) {
    Display* display = XOpenDisplay(display_name.c_str());
    if (!display) return 0;
    // Xlib's default handler ends the process on an error. The handler is shared by the whole
    // process, so the previous one is put back below.
    auto* const previous = XSetErrorHandler(ignore_x_error);
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    int asked = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes attributes{};
            // Override-redirect windows, such as menus and tooltips, are not managed by a window
            // manager and are passed over, as are unmapped ones.
            if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.override_redirect ||
                attributes.map_state != IsViewable)
                continue;
            Atom* taken = nullptr;
            int n = 0;
            bool takes_delete = false;
            if (XGetWMProtocols(display, children[i], &taken, &n)) {
                for (int k = 0; k < n; ++k) takes_delete = takes_delete || taken[k] == delete_window;
                XFree(taken);
            }
            if (!takes_delete) continue;
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = children[i];
            event.xclient.message_type = protocols;
            // In format 32 Xlib takes the data as longs, even where a long has 64 bits.
            event.xclient.format = 32;
            event.xclient.data.l[0] = static_cast<long>(delete_window);
            event.xclient.data.l[1] = CurrentTime;
            if (XSendEvent(display, children[i], False, NoEventMask, &event)) ++asked;
        }
        if (children) XFree(children);
    }
    // Sends the queued messages and collects their errors while the ignoring handler is still set.
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return asked;
}

}  // namespace corvane_test
