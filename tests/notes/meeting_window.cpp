// A small GTK 3 window that stands in for a meeting application in the
// observation tests: its window class is "zoom", its title the first
// argument, and each further argument is the accessible name of one button
// (a participant's label such as "Ana, unmuted, speaking"). It prints
// "MAPPED <window id> <pid>" once its window is mapped.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>

namespace {

void on_map(GtkWidget* window, GdkEvent*, gpointer) {
    const auto xid = static_cast<unsigned long>(GDK_WINDOW_XID(gtk_widget_get_window(window)));
    std::printf("MAPPED %lu %d\n", xid, static_cast<int>(::getpid()));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    g_set_prgname("zoom");
    gdk_set_program_class("zoom");
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), argc > 1 ? argv[1] : "Zoom Meeting");
    gtk_window_set_default_size(GTK_WINDOW(window), 480, 320);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    for (int i = 2; i < argc; ++i) {
        GtkWidget* tile = gtk_button_new_with_label(argv[i]);
        gtk_box_pack_start(GTK_BOX(box), tile, FALSE, FALSE, 0);
    }
    gtk_container_add(GTK_CONTAINER(window), box);
    g_signal_connect(window, "map-event", G_CALLBACK(on_map), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_add_events(window, GDK_STRUCTURE_MASK);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
