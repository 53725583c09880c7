/*
 * Drives a private X display from the outside with synthetic XTest input. Three of the four public
 * calls open a short-lived Xlib connection, look up a visible top-level window by exact title,
 * then focus it, type into it or send it a close request. Dragging takes another path: the test
 * becomes a GTK program, shows its own source window, and must pump its event loop between pointer
 * events so that it can act as the drag source.
 */
#include "e2e/escritorio.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <thread>

namespace e2e {

namespace {

using namespace std::chrono_literals;

// One Xlib connection per public call, closed on leaving its scope. A failed open throws from the
// constructor, so the destructor does not run on a null display.
struct Conexion {
  Display* d;
  explicit Conexion(const std::string& display) : d(XOpenDisplay(display.c_str())) {
    if (!d) throw std::runtime_error("no puedo abrir la pantalla " + display);
  }
  ~Conexion() { XCloseDisplay(d); }
};

// Gives an empty string when the window has no such property or its type is not UTF8_STRING. The
// length 1024 counts 32-bit units, so up to 4096 bytes of title are read.
std::string titulo_de(Display* d, Window w) {
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom nombre = XInternAtom(d, "_NET_WM_NAME", False);
  Atom tipo;
  int formato;
  unsigned long n, resto;
  unsigned char* datos = nullptr;
  std::string t;
  if (XGetWindowProperty(d, w, nombre, 0, 1024, False, utf8, &tipo, &formato, &n, &resto, &datos) == Success &&
      datos) {
    t.assign(reinterpret_cast<char*>(datos), n);
    XFree(datos);
  }
  return t;
}

// Looks only at direct children of the root, which is enough while no window manager reparents
// them. XQueryTree lists them bottom to top, so among equal titles the lowest window wins. 0 means
// not found.
Window busca(Display* d, const std::string& titulo) {
  Window raiz = DefaultRootWindow(d), padre, *hijos = nullptr;
  unsigned n = 0;
  Window hallada = 0;
  if (!XQueryTree(d, raiz, &raiz, &padre, &hijos, &n)) return 0;
  for (unsigned i = 0; i < n && !hallada; ++i) {
    XWindowAttributes a;
    if (XGetWindowAttributes(d, hijos[i], &a) && a.map_state == IsViewable && titulo_de(d, hijos[i]) == titulo)
      hallada = hijos[i];
  }
  if (hijos) XFree(hijos);
  return hallada;
}

// Searches before checking the clock, so even a zero limit gets one attempt.
Window espera_ventana(Display* d, const std::string& titulo, std::chrono::milliseconds limite) {
  auto fin = std::chrono::steady_clock::now() + limite;
  for (;;) {
    if (Window w = busca(d, titulo)) return w;
    if (std::chrono::steady_clock::now() > fin) return 0;
    std::this_thread::sleep_for(50ms);
  }
}

// XStringToKeysym takes names: letters and digits are their own, while punctuation needs the cases
// above the default.
KeySym tecla_de(char c) {
  switch (c) {
    case '/': return XK_slash;
    case '.': return XK_period;
    case ' ': return XK_space;
    case '-': return XK_minus;
    case '_': return XK_underscore;
    case '\n': return XK_Return;
    default: {
      char s[2] = {c, 0};
      return XStringToKeysym(s);
    }
  }
}

// Types one character through whichever key carries its keysym, and throws if the layout has none.
// Shift is held when the key's unshifted symbol differs: 'A' shares the key of 'a', so it needs
// Shift, while 'a' does not.
void teclea(Display* d, char c) {
  KeySym ks = tecla_de(c);
  KeyCode kc = XKeysymToKeycode(d, ks);
  if (!kc) throw std::runtime_error(std::string("no sé teclear ") + c);
  bool mayus = XkbKeycodeToKeysym(d, kc, 0, 0) != ks;
  KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
  if (mayus) XTestFakeKeyEvent(d, shift, True, 0);
  XTestFakeKeyEvent(d, kc, True, 0);
  XTestFakeKeyEvent(d, kc, False, 0);
  if (mayus) XTestFakeKeyEvent(d, shift, False, 0);
  XSync(d, False);
  std::this_thread::sleep_for(8ms);
}

// Control stays down around the whole of teclea, so the letter arrives as a shortcut instead of
// text.
void con_control(Display* d, char c) {
  KeyCode control = XKeysymToKeycode(d, XK_Control_L);
  XTestFakeKeyEvent(d, control, True, 0);
  XSync(d, False);
  teclea(d, c);
  XTestFakeKeyEvent(d, control, False, 0);
  XSync(d, False);
  std::this_thread::sleep_for(20ms);
}

// Keeps the test's own GTK loop turning for a while.
void gira(std::chrono::milliseconds cuanto) {
  auto fin = std::chrono::steady_clock::now() + cuanto;
  do {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    std::this_thread::sleep_for(2ms);
  } while (std::chrono::steady_clock::now() < fin);
}

// With no window manager in the display, the test hands the keyboard over itself.
void enfoca(Display* d, Window w) {
  XWindowAttributes a;
  XGetWindowAttributes(d, w, &a);
  int rx, ry;
  Window hijo;
  // Fake motion takes screen coordinates, so the window's centre is translated to the root first.
  XTranslateCoordinates(d, w, DefaultRootWindow(d), a.width / 2, a.height / 2, &rx, &ry, &hijo);
  XTestFakeMotionEvent(d, -1, rx, ry, 0);
  XSetInputFocus(d, w, RevertToPointerRoot, CurrentTime);
  XSync(d, False);
}

}  // namespace

void arrastra(const std::string& display, const std::vector<std::string>& rutas, int x, int y) {
  // Runs once per process, on the first call; the variables must be set before GTK initialises,
  // and later calls reuse that display.
  static bool iniciado = [&] {
    setenv("DISPLAY", display.c_str(), 1);
    setenv("GDK_BACKEND", "x11", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    return gtk_init_check(nullptr, nullptr);
  }();
  if (!iniciado) throw std::runtime_error("GTK no arranca en " + display);

  std::vector<std::string> uris;
  for (const auto& r : rutas) {
    gchar* u = g_filename_to_uri(r.c_str(), nullptr, nullptr);
    uris.emplace_back(u ? u : r);
    g_free(u);
  }

  // The 120x120 source window is moved to (1040, 840), which puts its centre, where the drag
  // starts, at (1100, 900).
  const int sx = 1100, sy = 900;
  GtkWidget* origen = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_move(GTK_WINDOW(origen), sx - 60, sy - 60);
  gtk_window_set_default_size(GTK_WINDOW(origen), 120, 120);
  GtkWidget* caja = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(origen), caja);
  GtkTargetEntry destino = {const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(caja, GDK_BUTTON1_MASK, &destino, 1, GDK_ACTION_COPY);
  // The handler borrows `uris` by pointer, so the vector has to outlive `origen`, destroyed before
  // the function returns. GTK expects the list to end in a null pointer.
  g_signal_connect(caja, "drag-data-get", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* sd, guint,
                                                         guint, gpointer datos) {
                     auto* u = static_cast<std::vector<std::string>*>(datos);
                     std::vector<gchar*> lista;
                     for (auto& s : *u) lista.push_back(s.data());
                     lista.push_back(nullptr);
                     gtk_selection_data_set_uris(sd, lista.data());
                   }),
                   &uris);
  gtk_widget_show_all(origen);
  gira(300ms);

  Display* d = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  XTestFakeMotionEvent(d, -1, sx, sy, 0);
  XSync(d, False);
  gira(50ms);
  XTestFakeButtonEvent(d, 1, True, 0);
  XSync(d, False);
  gira(50ms);
  const int pasos = 30;
  for (int i = 1; i <= pasos; ++i) {
    // Multiplying before dividing keeps the integer steps even and the last one exact: for x =
    // 500, step 1 gives 1100 - 600 / 30 = 1080 and step 30 gives 500.
    XTestFakeMotionEvent(d, -1, sx + (x - sx) * i / pasos, sy + (y - sy) * i / pasos, 0);
    XSync(d, False);
    gira(25ms);
  }
  gira(300ms);  // the window under the pointer fetches the drag's data before the drop
  XTestFakeButtonEvent(d, 1, False, 0);
  XSync(d, False);
  // The source keeps serving events while the drop completes; destroying it earlier could cut the
  // transfer short.
  gira(500ms);
  gtk_widget_destroy(origen);
  gira(50ms);
}


bool enfoca_ventana(const std::string& display, const std::string& titulo) {
  Conexion c(display);
  Window w = busca(c.d, titulo);
  if (!w) return false;
  enfoca(c.d, w);
  return true;
}

// True means the keys were sent, not that the dialog accepted the path.
bool elige_en_dialogo(const std::string& display, const std::string& titulo, const std::string& ruta) {
  Conexion c(display);
  Window w = espera_ventana(c.d, titulo, 20s);
  if (!w) return false;
  enfoca(c.d, w);
  std::this_thread::sleep_for(400ms);  // the dialog settles and takes the focus
  con_control(c.d, 'l');               // the location entry
  std::this_thread::sleep_for(400ms);
  con_control(c.d, 'a');  // whatever it holds gets replaced
  for (char ch : ruta) teclea(c.d, ch);
  std::this_thread::sleep_for(300ms);
  teclea(c.d, '\n');
  return true;
}

bool cierra_ventana(const std::string& display, const std::string& titulo) {
  Conexion c(display);
  Window w = busca(c.d, titulo);
  if (!w) return false;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(c.d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = long(XInternAtom(c.d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  // With NoEventMask the message goes to the client that created the window. That program decides
  // how to close, so true only means the request was sent.
  XSendEvent(c.d, w, False, NoEventMask, &e);
  XSync(c.d, False);
  return true;
}

}  // namespace e2e
