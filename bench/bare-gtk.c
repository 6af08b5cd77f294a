/* The floor for a first frame: a bare GTK window of the installer's size, timed from main to
   its first draw. Prints "first-frame MS" and exits. */
#include <gtk/gtk.h>
#include <stdio.h>

static gint64 started;
static gboolean drawn(GtkWidget* w, cairo_t* cr, gpointer data) {
  (void)w; (void)cr; (void)data;
  printf("first-frame %.1f\n", (g_get_monotonic_time() - started) / 1000.0);
  fflush(stdout);
  gtk_main_quit();
  return FALSE;
}
int main(int argc, char** argv) {
  started = g_get_monotonic_time();
  gtk_init(&argc, &argv);
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(w), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(w), 600, 400);
  g_signal_connect(w, "draw", G_CALLBACK(drawn), NULL);
  gtk_widget_show(w);
  gtk_main();
  return 0;
}
