// The floor of this architecture at rest: a bare GTK 3 + WebKitGTK program
// with the same three windows as the application (a hidden decorated main
// window, the visible transparent always-on-top pill, a hidden transparent
// meeting pill), each a web view of one shared web context showing a small
// page. bench/idle_cpu.sh idles it next to the application and compares.
//
// Usage: corvolin_idle_floor [page-uri]   (default: a blank transparent page)
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

struct Spec {
    const char* role;
    int width, height;
    bool visible, transparent, decorated;
};

constexpr const char* kBlank =
    "<!doctype html><html><head><style>html,body{margin:0;background:transparent}</style></head>"
    "<body></body></html>";

void add_window(WebKitWebContext* context, const Spec& s, const char* uri) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* win = GTK_WINDOW(window);
    gtk_window_set_role(win, s.role);
    gtk_window_set_default_size(win, s.width, s.height);
    gtk_window_set_decorated(win, s.decorated);
    if (!s.decorated) {
        gtk_window_set_resizable(win, FALSE);
        gtk_window_set_keep_above(win, TRUE);
        gtk_window_stick(win);
        gtk_window_set_skip_taskbar_hint(win, TRUE);
        gtk_window_set_skip_pager_hint(win, TRUE);
        gtk_window_set_accept_focus(win, TRUE);
        gtk_window_set_focus_on_map(win, FALSE);
    }
    if (s.transparent) {
        if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
            gtk_widget_set_visual(window, rgba);
        gtk_widget_set_app_paintable(window, TRUE);
    }
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    if (s.transparent) {
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view, &clear);
    }
    if (!s.decorated) gtk_widget_set_size_request(GTK_WIDGET(view), s.width, s.height);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    gtk_widget_realize(window);
    if (uri)
        webkit_web_view_load_uri(view, uri);
    else
        webkit_web_view_load_html(view, kBlank, "about:blank");
    if (s.visible) gtk_widget_show(window);
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    const char* uri = argc > 1 ? argv[1] : nullptr;
    WebKitWebContext* context = webkit_web_context_new();
    add_window(context, {"main", 1120, 760, false, false, true}, uri);
    add_window(context, {"pill", 480, 260, true, true, false}, uri);
    add_window(context, {"meetingpill", 560, 150, false, true, false}, uri);
    gtk_main();
    return 0;
}
