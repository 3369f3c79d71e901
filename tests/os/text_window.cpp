// A small GTK 3 application for the accessibility tests: one window titled
// "Scratch notes" with a text view and a password entry. It prints
// "READY <window id> <pid>" once its window is mapped and focused, and
// "SEL <start> <end>" (characters) whenever the text view's selection or
// caret moves. SIGUSR1 moves the focus to the password entry, SIGUSR2 back
// to the text view; each is answered "FOCUS <name>". It prints "MAPPED
// <window id> <pid>" when its window is mapped, before it has the focus.
// With CORVOLIN_TEXT_WINDOW_ECHO=1 in its environment it also prints
// "TEXT <CLOCK_MONOTONIC microseconds> <the text view's text as a JSON
// string>" whenever the text changes (the end-to-end tests and the latency
// benchmark read the pasted text and its arrival time from it), and
// "KEY <CLOCK_MONOTONIC microseconds> down|up <keysym name>" for every key
// press and release on the display, read as XInput2 raw events on the root
// window the way the program's hotkey-tap reads them (so a benchmark knows
// when the server delivered a key-up, whoever holds the key's grab).
#include <X11/XKBlib.h>
#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

GtkWidget* text_view = nullptr;
GtkWidget* password = nullptr;
std::string last_selection;

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// The text as a JSON string (quotes, backslashes and control characters escaped).
std::string json_string(const char* text) {
    std::string out = "\"";
    for (const char* p = text; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

void on_changed(GtkTextBuffer* buffer, gpointer) {
    GtkTextIter a, b;
    gtk_text_buffer_get_bounds(buffer, &a, &b);
    gchar* text = gtk_text_buffer_get_text(buffer, &a, &b, FALSE);
    say("TEXT " + std::to_string(g_get_monotonic_time()) + " " + json_string(text));
    g_free(text);
}

int xi_opcode = -1;

GdkFilterReturn on_raw_key(GdkXEvent* native, GdkEvent*, gpointer) {
    auto* ev = static_cast<XEvent*>(native);
    if (ev->type != GenericEvent || ev->xcookie.extension != xi_opcode) return GDK_FILTER_CONTINUE;
    XGenericEventCookie* cookie = &ev->xcookie;
    // GDK fetches the cookie's data before the filters run.
    if (!cookie->data || (cookie->evtype != XI_RawKeyPress && cookie->evtype != XI_RawKeyRelease))
        return GDK_FILTER_CONTINUE;
    auto* raw = static_cast<XIRawEvent*>(cookie->data);
    KeySym sym = XkbKeycodeToKeysym(cookie->display, static_cast<KeyCode>(raw->detail), 0, 0);
    const char* name = XKeysymToString(sym);
    say("KEY " + std::to_string(g_get_monotonic_time()) + (cookie->evtype == XI_RawKeyPress ? " down " : " up ") +
        (name ? name : std::to_string(raw->detail)));
    return GDK_FILTER_CONTINUE;
}

void watch_raw_keys() {
    Display* dpy = gdk_x11_get_default_xdisplay();
    int event = 0, error = 0;
    if (!XQueryExtension(dpy, "XInputExtension", &xi_opcode, &event, &error)) return;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(dpy, DefaultRootWindow(dpy), &mask, 1);
    gdk_window_add_filter(nullptr, on_raw_key, nullptr);
}

void on_mark_set(GtkTextBuffer* buffer, GtkTextIter*, GtkTextMark*, gpointer) {
    GtkTextIter a, b;
    gtk_text_buffer_get_selection_bounds(buffer, &a, &b);
    const std::string sel =
        "SEL " + std::to_string(gtk_text_iter_get_offset(&a)) + " " + std::to_string(gtk_text_iter_get_offset(&b));
    if (sel != last_selection) say(last_selection = sel);
}

gboolean on_signal(gpointer which) {
    if (GPOINTER_TO_INT(which) == SIGUSR1) {
        gtk_widget_grab_focus(password);
        say("FOCUS password");
    } else {
        gtk_widget_grab_focus(text_view);
        say("FOCUS text");
    }
    return G_SOURCE_CONTINUE;
}

gboolean on_focus_in(GtkWidget* window, GdkEvent*, gpointer) {
    static bool ready = false;
    if (!ready) {
        ready = true;
        say("READY " + std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(window))) + " " + std::to_string(getpid()));
    }
    return FALSE;
}

gboolean on_map(GtkWidget* window, GdkEvent*, gpointer) {
    say("MAPPED " + std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(window))) + " " + std::to_string(getpid()));
    gtk_window_present(GTK_WINDOW(window));
    return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
    g_set_prgname("corvolin-text-window");
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Scratch notes");
    gtk_window_set_default_size(GTK_WINDOW(window), 500, 300);
    gtk_window_move(GTK_WINDOW(window), 40, 50);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    text_view = gtk_text_view_new();
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(text_view));
    gtk_text_buffer_set_text(buffer, argc > 1 ? argv[1] : "", -1);
    g_signal_connect(buffer, "mark-set", G_CALLBACK(on_mark_set), nullptr);
    const char* echo = g_getenv("CORVOLIN_TEXT_WINDOW_ECHO");
    if (echo && std::strcmp(echo, "1") == 0) {
        g_signal_connect(buffer, "changed", G_CALLBACK(on_changed), nullptr);
        watch_raw_keys();
    }
    password = gtk_entry_new();
    gtk_entry_set_visibility(GTK_ENTRY(password), FALSE);
    gtk_entry_set_text(GTK_ENTRY(password), argc > 2 ? argv[2] : "");
    gtk_box_pack_start(GTK_BOX(box), text_view, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(box), password, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), nullptr);
    g_signal_connect(window, "map-event", G_CALLBACK(on_map), nullptr);
    g_unix_signal_add(SIGUSR1, on_signal, GINT_TO_POINTER(SIGUSR1));
    g_unix_signal_add(SIGUSR2, on_signal, GINT_TO_POINTER(SIGUSR2));
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(text_view);
    gtk_main();
    return 0;
}
