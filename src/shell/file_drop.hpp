#pragma once
// Files dragged onto the window reach the page as "drag-enter", "drag-leave" and
// "drag-drop" events with their absolute paths; the web view itself takes no drop.
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

namespace orvex::shell {

class FileDrop {
public:
    // `run_script` runs a script in the page (the event delivery).
    FileDrop(GtkWidget* window, GtkWidget* web_view, std::function<void(const std::string&)> run_script);
    ~FileDrop();
    FileDrop(const FileDrop&) = delete;
    FileDrop& operator=(const FileDrop&) = delete;

private:
    static gboolean on_motion(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer);
    static void on_leave(GtkWidget*, GdkDragContext*, guint, gpointer);
    static gboolean on_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer);
    static void on_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData*, guint, guint, gpointer);
    void emit(const char* event, const std::vector<std::string>& paths);

    GtkWidget* window_;
    std::function<void(const std::string&)> run_script_;
    bool entered_ = false;     // drag-enter sent for the current drag
    bool requested_ = false;   // the paths of the current drag were asked for
    bool dropping_ = false;
    guint pending_leave_ = 0;  // idle source that sends drag-leave unless a drop follows
};

}  // namespace orvex::shell
