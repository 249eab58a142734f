/*
 * Turns GTK's drag signals on the window into page events. The first motion of a drag asks for its
 * URI list, and the answer, which arrives later in on_data, sends drag-enter. A drop asks for the
 * list again, and dropping_ tells on_data that this answer belongs to the drop. A leave is held in
 * an idle source until it is clear whether a drop follows. The flags describe one drag and are
 * cleared when it leaves or drops.
 */
#include "shell/file_drop.hpp"

#include "shell/page_bridge.hpp"

namespace orvex::shell {
namespace {

GdkAtom uri_list_atom() {
    return gdk_atom_intern_static_string("text/uri-list");
}

std::vector<std::string> local_paths(GtkSelectionData* data) {
    std::vector<std::string> paths;
    gchar** uris = data ? gtk_selection_data_get_uris(data) : nullptr;
    for (gchar** uri = uris; uri && *uri; ++uri) {
        // A URI that names no local file, such as an http link, gives null here and is left out,
        // so the result can be shorter than the list or empty.
        if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
            paths.emplace_back(path);
            g_free(path);
        }
    }
    g_strfreev(uris);
    return paths;
}

}  // namespace

FileDrop::FileDrop(GtkWidget* window, GtkWidget* web_view, std::function<void(const std::string&)> run_script)
    : window_(window), run_script_(std::move(run_script)) {
    // GTK sets window_ to null when the window goes first; the destructor then has no handlers
    // left to disconnect.
    g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
    // Drops go to the window, not to the web view (which would open the file as a page).
    gtk_drag_dest_unset(web_view);
    static const GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
    // With no default behaviours GTK neither accepts the drag nor finishes the drop by itself, so
    // on_motion has to report the status and on_data has to call gtk_drag_finish.
    gtk_drag_dest_set(window, GtkDestDefaults(0), targets, 1, GDK_ACTION_COPY);
    g_signal_connect(window, "drag-motion", G_CALLBACK(on_motion), this);
    g_signal_connect(window, "drag-leave", G_CALLBACK(on_leave), this);
    g_signal_connect(window, "drag-drop", G_CALLBACK(on_drop), this);
    g_signal_connect(window, "drag-data-received", G_CALLBACK(on_data), this);
}

FileDrop::~FileDrop() {
    if (pending_leave_) g_source_remove(pending_leave_);
    if (window_) {
        g_signal_handlers_disconnect_by_data(window_, this);
        g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
    }
}

void FileDrop::emit(const char* event, const std::vector<std::string>& paths) {
    run_script_(event_script(event, paths));
}

gboolean FileDrop::on_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
    auto& self = *static_cast<FileDrop*>(data);
    if (self.pending_leave_) {  // the pointer came back before the leave was sent
        g_source_remove(self.pending_leave_);
        self.pending_leave_ = 0;
    }
    // Motion signals repeat for as long as the pointer moves; the flag keeps it to one data
    // request per drag.
    if (!self.requested_) {
        self.requested_ = true;
        gtk_drag_get_data(widget, context, uri_list_atom(), time);
    }
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
}

void FileDrop::on_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
    auto& self = *static_cast<FileDrop*>(data);
    // GTK sends a leave just before a drop; the event waits for the main loop to tell them apart.
    if (self.pending_leave_) return;
    self.pending_leave_ = g_idle_add([](gpointer data) -> gboolean {
        auto& self = *static_cast<FileDrop*>(data);
        self.pending_leave_ = 0;
        // If a drop has begun, its flags are left for on_data to clear. If on_data has already
        // run, entered_ is false and no drag-leave is sent after the drag-drop.
        if (!self.dropping_) {
            if (self.entered_) self.emit("drag-leave", {});
            self.entered_ = self.requested_ = false;
        }
        return G_SOURCE_REMOVE;
    }, &self);
}

gboolean FileDrop::on_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
    auto& self = *static_cast<FileDrop*>(data);
    self.dropping_ = true;
    gtk_drag_get_data(widget, context, uri_list_atom(), time);
    return TRUE;
}

void FileDrop::on_data(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint time,
                       gpointer data) {
    auto& self = *static_cast<FileDrop*>(data);
    auto paths = local_paths(selection);
    if (self.dropping_) {
        self.emit("drag-drop", paths);
        // A drop without a single local path still reaches the page as an event, but the drag
        // source is told that it failed.
        gtk_drag_finish(context, !paths.empty(), FALSE, time);
        self.dropping_ = self.entered_ = self.requested_ = false;
        return;
    }
    if (!self.entered_) {
        self.entered_ = true;
        self.emit("drag-enter", paths);
    }
}

}  // namespace orvex::shell
