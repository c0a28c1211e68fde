/*
 * Starts an Xvfb process, connects to it through Xlib functions looked up at run time, and answers
 * questions about its windows and pixels or sends it input. Calls on the display go through the
 * function table in Xlib, which also owns the connection. X errors arrive through a process-wide
 * handler that sets a shared flag; the window and pixel queries clear the flag before their
 * requests and drop a result when it was set.
 */
#include "tests/support/x_desktop.h"

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <type_traits>

#include "tests/support/deadline.h"

// Only for the types and the signatures of the functions loaded at run time.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace vek::test {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Tries the PATH folders in order and gives the first one holding an executable `program`. Empty
// entries are skipped: "/usr/bin::/bin" tries two folders.
std::optional<fs::path> onPath(const char* program) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    const fs::path candidate = fs::path(folder) / program;
    if (!folder.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// Set by the error handler when a request named a window that went away in
// the meantime (SDL remakes windows); the window then counts as gone.
std::atomic<bool> windowWentAway{false};

// Xlib calls this while it reads from the connection, so an error shows up during a call that
// waits for a reply. A caller therefore clears the flag, makes such calls and then reads it.
// Errors of other kinds set the flag too and are printed as well.
int noteWindowsThatWentAway(Display*, XErrorEvent* error) {
  windowWentAway = true;
  // Xlib's own handler ends the process; a window that is gone or going is
  // only noted.
  if (error->error_code != BadWindow && error->error_code != BadDrawable && error->error_code != BadMatch) {
    std::fprintf(stderr, "X error %d (request %d)\n", error->error_code, error->request_code);
  }
  return 0;
}

}  // namespace

// The library handles, the connection and the functions used on it. The pointer types come from
// the headers through decltype, which needs no linking against the libraries.
struct XDesktop::Xlib {
  void* x11 = nullptr;
  void* xtst = nullptr;
  Display* display = nullptr;
  decltype(&XOpenDisplay) openDisplay = nullptr;
  decltype(&XCloseDisplay) closeDisplay = nullptr;
  decltype(&XDefaultRootWindow) defaultRootWindow = nullptr;
  decltype(&XQueryTree) queryTree = nullptr;
  decltype(&XFree) free = nullptr;
  decltype(&XGetWindowAttributes) getWindowAttributes = nullptr;
  decltype(&XInternAtom) internAtom = nullptr;
  decltype(&XGetWindowProperty) getWindowProperty = nullptr;
  decltype(&XGetClassHint) getClassHint = nullptr;
  decltype(&XSync) sync = nullptr;
  decltype(&XSetErrorHandler) setErrorHandler = nullptr;
  decltype(&XGetImage) getImage = nullptr;
  decltype(&XAllPlanes) allPlanes = nullptr;
  decltype(&XStringToKeysym) stringToKeysym = nullptr;
  decltype(&XKeysymToKeycode) keysymToKeycode = nullptr;
  decltype(&XTestFakeMotionEvent) fakeMotion = nullptr;
  decltype(&XTestFakeButtonEvent) fakeButton = nullptr;
  decltype(&XTestFakeKeyEvent) fakeKey = nullptr;

  // Gives null when a library or any one function is missing; the destructor then closes whatever
  // was opened. No display is opened here, start does that.
  static std::unique_ptr<Xlib> load() {
    auto x = std::make_unique<Xlib>();
    x->x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    x->xtst = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
    if (x->x11 == nullptr || x->xtst == nullptr) return nullptr;
    bool ok = true;
    // Casts each symbol to the type of the member it fills. `ok` stays false after the first
    // failed lookup, so one check at the end covers them all.
    const auto bind = [&ok](void* library, const char* name, auto& function) {
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
      ok = ok && function != nullptr;
    };
    bind(x->x11, "XOpenDisplay", x->openDisplay);
    bind(x->x11, "XCloseDisplay", x->closeDisplay);
    bind(x->x11, "XDefaultRootWindow", x->defaultRootWindow);
    bind(x->x11, "XQueryTree", x->queryTree);
    bind(x->x11, "XFree", x->free);
    bind(x->x11, "XGetWindowAttributes", x->getWindowAttributes);
    bind(x->x11, "XInternAtom", x->internAtom);
    bind(x->x11, "XGetWindowProperty", x->getWindowProperty);
    bind(x->x11, "XGetClassHint", x->getClassHint);
    bind(x->x11, "XSync", x->sync);
    bind(x->x11, "XSetErrorHandler", x->setErrorHandler);
    bind(x->x11, "XGetImage", x->getImage);
    bind(x->x11, "XAllPlanes", x->allPlanes);
    bind(x->x11, "XStringToKeysym", x->stringToKeysym);
    bind(x->x11, "XKeysymToKeycode", x->keysymToKeycode);
    bind(x->xtst, "XTestFakeMotionEvent", x->fakeMotion);
    bind(x->xtst, "XTestFakeButtonEvent", x->fakeButton);
    bind(x->xtst, "XTestFakeKeyEvent", x->fakeKey);
    return ok ? std::move(x) : nullptr;
  }

  // The display goes first because closeDisplay points into libX11, which must still be loaded at
  // that moment.
  ~Xlib() {
    if (display != nullptr) closeDisplay(display);
    if (xtst != nullptr) dlclose(xtst);
    if (x11 != nullptr) dlclose(x11);
  }

  // Prefers _NET_WM_NAME and falls back to WM_NAME when the first is missing, empty or not made of
  // 8-bit items. The length of 1024 counts 32-bit units, so at most 4096 bytes of a title are
  // read. Empty when neither property gives text.
  std::string title(::Window window) {
    const Atom netName = internAtom(display, "_NET_WM_NAME", False);
    for (const Atom property : {netName, static_cast<Atom>(XA_WM_NAME)}) {
      Atom type = 0;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      if (getWindowProperty(display, window, property, 0, 1024, False, AnyPropertyType, &type, &format, &items,
                            &after, &data) == Success &&
          data != nullptr) {
        std::string text(reinterpret_cast<const char*>(data), format == 8 ? items : 0);
        free(data);
        if (!text.empty()) return text;
      }
    }
    return {};
  }

  // Xlib allocates both strings of the hint, so both are freed, after the class has been copied. A
  // window without the property gives an empty name.
  std::string className(::Window window) {
    XClassHint hint{};
    if (getClassHint(display, window, &hint) == 0) return {};
    std::string name = hint.res_class != nullptr ? hint.res_class : "";
    if (hint.res_name != nullptr) free(hint.res_name);
    if (hint.res_class != nullptr) free(hint.res_class);
    return name;
  }
};

// Loads the libraries just to see that they load; the table is dropped again at once.
std::optional<std::string> XDesktop::unavailable() {
  if (!onPath("Xvfb")) return "Xvfb is not installed";
  if (!Xlib::load()) return "libX11 and libXtst are not installed";
  return std::nullopt;
}

// Each failure after the desktop is created returns through its destructor, which closes the
// connection and ends the server if they exist by then.
std::expected<std::unique_ptr<XDesktop>, std::string> XDesktop::start(int width, int height) {
  if (auto why = unavailable()) return std::unexpected(*why);
  std::unique_ptr<XDesktop> desktop(new XDesktop);
  desktop->x_ = Xlib::load();
  // 1280 by 720 becomes "1280x720x24".
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  auto server =
      ChildProcess::start(*onPath("Xvfb"), {"-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"}, {});
  if (!server) return std::unexpected("Xvfb did not start: " + server.error());
  // Moved into the desktop before anything else can fail, so that the early returns below end the
  // server too.
  desktop->server_.emplace(std::move(*server));
  ChildProcess& xvfb = *desktop->server_;
  // Waits for the whole line, since the digits alone could be an incomplete number. The wait also
  // ends when the server exits, hence the second look for the newline.
  if (!waitUntil([&] { return xvfb.standardOutput().find('\n') != std::string::npos || !xvfb.running(); }, 30s,
                 20ms) ||
      xvfb.standardOutput().find('\n') == std::string::npos) {
    return std::unexpected("Xvfb named no display: " + xvfb.standardError());
  }
  const std::string output = xvfb.standardOutput();
  // An output of "99" and a newline gives ":99".
  desktop->display_ = ":" + output.substr(0, output.find('\n'));
  // The display is named a moment before it takes connections; a program
  // started in between finds no display.
  Xlib& x = *desktop->x_;
  if (!waitUntil([&] {
        x.display = x.openDisplay(desktop->display_.c_str());
        return x.display != nullptr || !xvfb.running();
      }, 30s, 20ms) ||
      x.display == nullptr) {
    return std::unexpected("Xvfb takes no connection on " + desktop->display_ + ": " + xvfb.standardError());
  }
  // The handler applies to the whole process, not just to this connection.
  x.setErrorHandler(noteWindowsThatWentAway);
  return desktop;
}

// SIGTERM lets the server shut down by itself; if it has not ended after 5 seconds, SIGKILL ends
// it. `server_` is empty when start failed before the launch.
XDesktop::~XDesktop() {
  x_.reset();
  if (server_) {
    server_->signal(SIGTERM);
    if (!server_->wait(5s)) {
      server_->signal(SIGKILL);
      server_->wait(5s);
    }
  }
}

std::vector<XDesktop::Window> XDesktop::windows() {
  std::vector<Window> found;
  Xlib& x = *x_;
  ::Window root = 0, parent = 0;
  ::Window* children = nullptr;
  unsigned count = 0;
  // XQueryTree lists children from the bottom of the stack to the top, and the result keeps that
  // order.
  if (x.queryTree(x.display, x.defaultRootWindow(x.display), &root, &parent, &children, &count) == 0) return found;
  for (unsigned i = 0; i < count; ++i) {
    // Cleared for each child, so that one window that vanished does not drop the ones after it.
    windowWentAway = false;
    XWindowAttributes attributes{};
    if (x.getWindowAttributes(x.display, children[i], &attributes) == 0 || windowWentAway ||
        attributes.map_state != IsViewable) {
      continue;
    }
    Window w{children[i], x.title(children[i]), x.className(children[i]), attributes.x, attributes.y,
             attributes.width, attributes.height};
    // Reading the title and class takes further requests, during which the window can still go, so
    // the flag is checked again.
    if (!windowWentAway) found.push_back(std::move(w));
  }
  if (children != nullptr) x.free(children);
  return found;
}

// With several windows of the same title, the bottom-most is returned.
std::optional<XDesktop::Window> XDesktop::window(const std::string& title) {
  for (auto& w : windows())
    if (w.title == title) return w;
  return std::nullopt;
}

// Windows come bottom-most first, so each later match covers the earlier ones and the last one
// stays.
std::optional<XDesktop::Window> XDesktop::topWindowAt(int px, int py) {
  std::optional<Window> top;
  for (auto& w : windows())
    if (w.contains(px, py)) top = w;
  return top;
}

// Reads from the root window, so the result is what the screen shows, overlaps included. The
// rectangle must lie within the screen: otherwise the server answers with an error and the string
// is empty. At 32 bits a pixel, 100 by 50 pixels give 400 * 50 = 20000 bytes.
std::string XDesktop::pixels(int px, int py, int w, int h) {
  Xlib& x = *x_;
  windowWentAway = false;
  XImage* image = x.getImage(x.display, x.defaultRootWindow(x.display), px, py, static_cast<unsigned>(w),
                             static_cast<unsigned>(h), x.allPlanes(), ZPixmap);
  if (image == nullptr) return {};
  std::string data;
  if (!windowWentAway && image->data != nullptr) {
    data.assign(image->data, static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(h));
  }
  // Frees the pixel data along with the image, so the copy has to be made before.
  image->f.destroy_image(image);
  return data;
}

void XDesktop::click(int px, int py) {
  // The server turns the requests into events in the order sent: the window
  // sees the pointer arrive before the press, the press before the release.
  Xlib& x = *x_;
  // Screen -1 means the one the pointer is on, and the delay of 0 asks for no wait between events.
  x.fakeMotion(x.display, -1, px, py, 0);
  x.fakeButton(x.display, 1, True, 0);
  x.fakeButton(x.display, 1, False, 0);
  // Sends the buffered requests and returns once the server has processed them; the client may not
  // have reacted to the events yet.
  x.sync(x.display, False);
}

// Control goes down before the key and up after it, so the client sees the key with the modifier
// held, and no modifier stays down for the next call.
void XDesktop::key(const std::string& keysym, bool control) {
  Xlib& x = *x_;
  const KeyCode code = x.keysymToKeycode(x.display, x.stringToKeysym(keysym.c_str()));
  const KeyCode ctrl = x.keysymToKeycode(x.display, x.stringToKeysym("Control_L"));
  if (control) x.fakeKey(x.display, ctrl, True, 0);
  x.fakeKey(x.display, code, True, 0);
  x.fakeKey(x.display, code, False, 0);
  if (control) x.fakeKey(x.display, ctrl, False, 0);
  x.sync(x.display, False);
}

// Compares each byte with the one at the same place in the first pixel, byte 9 with byte 1 for
// example. A string of at most 4 bytes, the empty one included, counts as uniform, so check for an
// empty read separately.
bool uniform(const std::string& pixels) {
  for (std::size_t i = 4; i < pixels.size(); ++i)
    if (pixels[i] != pixels[i % 4]) return false;
  return true;
}

}  // namespace vek::test
