/*
 * Runs the program's one window: a GTK window around a web view whose page is served from memory
 * through the program's own URI scheme. Page requests go to serve_page_request, which answers from
 * the page assets or, for preview frames, from a worker thread. Script messages go to
 * on_page_message, which passes them to the dispatcher or a file dialog and replies through a
 * PendingReply on the main thread. All callbacks share one MainWindow. Every way of closing passes
 * through run_close_path before the window is destroyed, and that destruction ends the main loop.
 */
#include "shell/main_window.hpp"

#include "commands/app_state.hpp"
#include "commands/dispatcher.hpp"
#include "shell/file_drop.hpp"
#include "shell/page_assets.hpp"
#include "shell/page_bridge.hpp"
#include "shell/preview_route.hpp"
#include "shell/startup.hpp"
#include "shell/window_icon.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <memory>

namespace orvex::shell {
namespace {

constexpr guint kRevealDelayMs = 300;
// Has to equal the detail after "::" in the message signal that make_web_view connects; otherwise
// messages are received but on_page_message is not called.
constexpr const char* kHandlerName = "orvex";

// Lives on the stack of run_main_window and is handed to the GTK and WebKit callbacks as a plain
// pointer, so it must not move. The references belong to the caller and have to last as long as
// the main loop.
struct MainWindow {
    const AppContext& context;
    commands::AppState& state;
    commands::Dispatcher& dispatcher;
    const ProgramHooks& hooks;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::unique_ptr<FileDrop> drop;
    // Set by the first close and not reset. It keeps the close work to one run and stops the
    // delayed reveal from touching a destroyed window.
    bool closing = false;
    // The page can finish loading again after its process ends and it is reloaded; this keeps
    // on_page_loaded to the first time.
    bool loaded = false;
    bool dialog_open = false;  // one file dialog at a time
};

// One pending answer to the page; finished on the main thread.
struct PendingReply {
    // The reply and the script context each carry a reference taken in on_page_message, which
    // keeps them usable after the signal handler has returned. finish_reply gives both back.
    WebKitScriptMessageReply* reply;
    JSCContext* js;
    std::string text;
};

// Consumes the pending answer: it is deleted at the end, so each PendingReply must be finished
// exactly once.
void finish_reply(PendingReply* pending) {
    JSCValue* value = jsc_value_new_string(pending->js, pending->text.c_str());
    webkit_script_message_reply_return_value(pending->reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(pending->reply);
    g_object_unref(pending->js);
    delete pending;
}

// Answers from any thread: the reply is handed to the main loop.
void answer_later(PendingReply* pending, std::string text) {
    pending->text = std::move(text);
    // When the caller already owns the main context, the callback runs inside this call, and from
    // another thread it is queued. Either way pending may be gone when the call returns, so
    // nothing may use it afterwards.
    g_main_context_invoke(nullptr, [](gpointer data) -> gboolean {
        finish_reply(static_cast<PendingReply*>(data));
        return G_SOURCE_REMOVE;
    }, pending);
}

// --- page files -------------------------------------------------------------------------

// A preview picture's bytes go to the web view as they are kept: no copy on this side.
void finish_preview_frame(WebKitURISchemeRequest* request, FrameRouteAnswer frame) {
    GBytes* body = nullptr;
    if (frame.status == 200 && frame.body) {
        // GBytes only points at the pixels. The holder is moved to the heap to keep them alive and
        // is deleted when the last reference to the bytes is dropped, which can be long after this
        // function returns.
        auto* held = new model::FramePixels(std::move(frame.body));
        body = g_bytes_new_with_free_func((*held)->data(), (*held)->size(),
                                          [](gpointer p) { delete static_cast<model::FramePixels*>(p); }, held);
    } else {
        // Without a picture the reason text becomes the body. It is copied, because frame ends
        // with this function while the web view may still be reading.
        body = g_bytes_new(frame.reason.data(), frame.reason.size());
    }
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(g_bytes_get_size(body)));
    webkit_uri_scheme_response_set_status(response, guint(frame.status), frame.status == 200 ? "OK" : "Not Found");
    webkit_uri_scheme_response_set_content_type(response, std::string(frame.content_type).c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(body);
}

// The frame route is answered on a worker thread (a JPEG takes milliseconds to encode) and
// finished on the main thread.
void serve_preview_frame(WebKitURISchemeRequest* request, const service::PreviewService& preview, std::string path) {
    // Carries the work to the thread and the answer back. The service is held by reference, so it
    // has to outlive the running jobs; the path is an owned copy because the request's string is
    // not kept.
    struct FrameJob {
        const service::PreviewService& preview;
        std::string path;
        FrameRouteAnswer answer;
    };
    // GTask calls this completion function in the main context the task was created in, not on the
    // worker, so WebKit is touched only from the main thread. The extra reference keeps the
    // request alive until then.
    GTask* task = g_task_new(nullptr, nullptr, +[](GObject*, GAsyncResult* result, gpointer data) {
        auto* request = WEBKIT_URI_SCHEME_REQUEST(data);
        auto* job = static_cast<FrameJob*>(g_task_get_task_data(G_TASK(result)));
        finish_preview_frame(request, std::move(job->answer));
        g_object_unref(request);
    }, g_object_ref(request));
    g_task_set_task_data(task, new FrameJob{preview, std::move(path), {}},
                         [](gpointer job) { delete static_cast<FrameJob*>(job); });
    g_task_run_in_thread(task, +[](GTask* task, gpointer, gpointer data, GCancellable*) {
        auto* job = static_cast<FrameJob*>(data);
        // When the route gives no answer, the default-constructed one stays in place and is sent,
        // so the request is finished in that case too.
        if (auto answer = answer_frame_route(job->preview, job->path)) job->answer = std::move(*answer);
        // The boolean only signals completion and is not read; the result travels in the job.
        g_task_return_boolean(task, TRUE);
    });
    // The running task holds its own reference, so the creator's can be dropped at once. The job
    // is deleted together with the task.
    g_object_unref(task);
}

void serve_page_request(WebKitURISchemeRequest* request, gpointer data) {
    auto& self = *static_cast<MainWindow*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!uri || !self.context.is_app_uri(uri)) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not a page of this program");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    // The frame route is tested before the page files, since serve_page_asset would otherwise be
    // asked for a path that names a live picture. This branch returns with the request still open;
    // the task finishes it.
    if (path && is_frame_route(path)) {
        serve_preview_frame(request, *self.state.preview, path);
        return;
    }
    PageAsset asset = serve_page_asset(path ? path : "");
    // The bytes are moved to the heap and wrapped rather than copied; the free function deletes
    // the vector once the stream no longer needs them.
    auto* bytes = new std::vector<std::uint8_t>(std::move(asset.bytes));
    GBytes* body = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                              [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, bytes);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    // The media type alone; the page's text files are UTF-8, as the page document declares.
    std::string type(asset.content_type.substr(0, asset.content_type.find(';')));
    webkit_uri_scheme_request_finish(request, stream, gint64(g_bytes_get_size(body)), type.c_str());
    g_object_unref(stream);
    g_bytes_unref(body);
}

// --- the page bridge ----------------------------------------------------------------------

// The dialog is modal to the window: while it is open the window takes no clicks or keys,
// and a second request (which the page does not make) is refused rather than stacked.
void open_dialog(MainWindow& self, const DialogOptions& options, PendingReply* pending) {
    if (self.dialog_open) {
        answer_later(pending, bridge_error("a file dialog is already open"));
        return;
    }
    auto action = options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    // This reference is the program's own and is released in the response handler, so the chooser
    // lives exactly as long as the question is open.
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(nullptr, GTK_WINDOW(self.window), action, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    GtkFileChooser* as_chooser = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(as_chooser, options.multiple);
    // The answer is read as file names, which exist only for local files.
    gtk_file_chooser_set_local_only(as_chooser, TRUE);
    for (const auto& filter : options.filters) {
        GtkFileFilter* gtk_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
        for (const auto& extension : filter.extensions)
            gtk_file_filter_add_pattern(gtk_filter, case_insensitive_glob(extension).c_str());
        gtk_file_chooser_add_filter(as_chooser, gtk_filter);
    }
    // An existing folder is opened and an existing file is preselected. A path that does not exist
    // is ignored, and the dialog starts where GTK chooses.
    if (!options.default_path.empty()) {
        const char* path = options.default_path.c_str();
        if (g_file_test(path, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(as_chooser, path);
        else if (g_file_test(path, G_FILE_TEST_EXISTS)) gtk_file_chooser_set_filename(as_chooser, path);
    }
    struct DialogState {
        MainWindow* self;
        PendingReply* pending;
        bool multiple;
    };
    // Owned by the signal connection: its destroy function deletes the state when the handler is
    // dropped along with the chooser.
    auto* dialog_state = new DialogState{&self, pending, options.multiple};
    g_signal_connect_data(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
        auto* state = static_cast<DialogState*>(data);
        std::vector<std::string> paths;
        // Cancelling or closing the dialog leaves the list empty. That is still answered as a
        // success, with dialog_answer deciding how no choice is expressed.
        if (response == GTK_RESPONSE_ACCEPT) {
            GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
            for (GSList* item = files; item; item = item->next) {
                paths.emplace_back(static_cast<char*>(item->data));
                // GTK hands over both the names and the list, so each name is freed after its copy
                // and the list nodes after the loop.
                g_free(item->data);
            }
            g_slist_free(files);
        }
        answer_later(state->pending, bridge_answer(true, dialog_answer(paths, state->multiple)));
        state->pending = nullptr;
        state->self->dialog_open = false;
        // Has to come last: dropping the chooser can also delete the state, which the lines above
        // still use.
        g_object_unref(dialog);
    }), dialog_state, [](gpointer data, GClosure*) { delete static_cast<DialogState*>(data); }, GConnectFlags(0));
    self.dialog_open = true;
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

gboolean on_page_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto& self = *static_cast<MainWindow*>(data);
    // Taking references lets the handler return TRUE at once while the page's call stays open
    // until answer_later completes it. From here on every path has to answer exactly once.
    auto* pending = new PendingReply{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))), {}};
    // Only the program's own page may reach the backend.
    const char* page_uri = webkit_web_view_get_uri(self.view);
    // Checks the view's current address with each message, so a request counts only while the
    // application page is shown. A value that is not a string gets the same refusal.
    if (!page_uri || !self.context.is_app_uri(page_uri) || !jsc_value_is_string(value)) {
        answer_later(pending, bridge_error("request refused: not the application page"));
        return TRUE;
    }
    char* raw = jsc_value_to_string(value);
    BridgeRequest request = parse_bridge_message(self.context, raw ? raw : "");
    g_free(raw);
    switch (request.kind) {
    case BridgeKind::Invoke: {
        // The command is moved into the call below, so its name is copied first for the error
        // message.
        std::string name = request.command;
        commands::CommandCall call{std::move(request.command), std::move(request.args),
                                   [pending](bool ok, std::string json) { answer_later(pending, bridge_answer(ok, json)); }};
        // A false result means that nobody took the command and the answer is given here. The
        // callback in the call must not have run in that case, because pending can be finished
        // only once.
        if (!self.dispatcher.invoke_handler(std::move(call))) answer_later(pending, bridge_error("unknown command: " + name));
        break;
    }
    case BridgeKind::DialogOpen:
        open_dialog(self, request.dialog, pending);
        break;
    case BridgeKind::Refused:
        answer_later(pending, bridge_error(request.error));
        break;
    }
    return TRUE;
}

// Foreign navigation (links, redirects, frames) and new windows are refused: the web view
// only ever shows the program's own page.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
    auto& self = *static_cast<MainWindow*>(data);
    // New windows are refused before the address is looked at, so even a page of the program
    // cannot open one.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (!uri || !self.context.is_app_uri(uri)) {
            app_log().warn("[Shell] Navigation refused: {}", uri ? uri : "");
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    // FALSE leaves the decision to WebKit's default handling; this covers the program's own pages
    // and the response checks.
    return FALSE;
}

// --- the window -----------------------------------------------------------------------------

void run_close_path(MainWindow& self) {
    // The title bar, window.close() and stop signals can overlap, and only the first gets through.
    // gtk_widget_destroy sends no delete-event, so callers that destroy the window themselves have
    // to come here first.
    if (self.closing) return;
    self.closing = true;
    handle_window_close(self.state);
}

// Picks the icon image for the wanted side, decodes it and scales it if its width differs. A
// missing or undecodable image leaves the window without an icon of its own and stops nothing
// else.
void set_window_icon(GtkWidget* window) {
    PageAsset icon = serve_page_asset("/icon.ico");
    auto image = ico_image_for_side(icon.bytes, kWindowIconSide);
    if (!image) return;
    // Declared outside the branch because data may point into it until the loader has read the
    // bytes. An image that is not PNG is wrapped as an icon file of one image, the form the "ico"
    // loader expects.
    std::vector<std::uint8_t> single;
    std::span<const std::uint8_t> data = image->data;
    if (!image->is_png()) data = single = single_image_ico(*image);
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(image->is_png() ? "png" : "ico", nullptr);
    if (!loader) return;
    // The loader has to be closed before its picture is complete, so the pixbuf is fetched only
    // after both calls succeed.
    bool ok = gdk_pixbuf_loader_write(loader, data.data(), data.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (pixbuf) {
        // The loader owns pixbuf. Taking a reference in the branch that needs no scaling means
        // sized is released the same way in both cases.
        GdkPixbuf* sized = gdk_pixbuf_get_width(pixbuf) == kWindowIconSide
                               ? GDK_PIXBUF(g_object_ref(pixbuf))
                               : gdk_pixbuf_scale_simple(pixbuf, kWindowIconSide, kWindowIconSide, GDK_INTERP_BILINEAR);
        gtk_window_set_icon(GTK_WINDOW(window), sized);
        g_object_unref(sized);
    }
    g_object_unref(loader);
}

void setup_main_window(MainWindow& self) {
    set_window_icon(self.window);
    // Runs before the reveal timer is even started, so set-up work in the hook is done while the
    // window is still hidden.
    if (self.hooks.on_setup) self.hooks.on_setup();
    // The window is shown from the main loop, never from another thread.
    g_timeout_add(kRevealDelayMs, [](gpointer data) -> gboolean {
        auto& self = *static_cast<MainWindow*>(data);
        // A stop signal within the first 300 ms destroys the window before this fires; closing is
        // set ahead of that, so the null window is not used.
        if (self.closing) return G_SOURCE_REMOVE;
        gtk_widget_show_all(self.window);
        gtk_window_present(GTK_WINDOW(self.window));
        if (self.hooks.on_shown) self.hooks.on_shown(self.dispatcher);
        return G_SOURCE_REMOVE;
    }, &self);
}

// Runs body as the body of an asynchronous function in the page and passes its result to done as
// JSON text: "return 1 + 1" gives "2". A failure arrives through the same callback as text
// starting with "error: ".
void run_in_page(WebKitWebView* view, const std::string& body, std::function<void(std::string)> done) {
    auto* callback = new std::function<void(std::string)>(std::move(done));
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes back the heap copy made above, so it is freed when this one-time callback
            // ends.
            std::unique_ptr<std::function<void(std::string)>> done(static_cast<std::function<void(std::string)>*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            std::string text;
            if (value) {
                char* json = jsc_value_to_json(value, 0);
                // A result with no JSON form, such as a function without a return value, gives
                // null and is reported as "undefined".
                text = json ? json : "undefined";
                g_free(json);
                g_object_unref(value);
            } else {
                text = std::string("error: ") + (error ? error->message : "unknown");
            }
            if (error) g_error_free(error);
            (*done)(text);
        },
        callback);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto& self = *static_cast<MainWindow*>(data);
    if (event != WEBKIT_LOAD_FINISHED || self.loaded) return;
    self.loaded = true;
    // The hook receives a function that holds the plain view pointer, so it may be called only
    // while the view exists, and on the main thread.
    if (self.hooks.on_page_loaded)
        self.hooks.on_page_loaded([view](std::string body, std::function<void(std::string)> done) {
            run_in_page(view, body, std::move(done));
        });
}

// GLib delivers the signal through the main loop rather than in a raw signal handler, which is why
// logging and GTK calls are allowed here.
gboolean on_stop_signal(gpointer data) {
    auto& self = *static_cast<MainWindow*>(data);
    app_log().info("[Shell] Stop signal received, closing the window");
    run_close_path(self);
    if (self.window) gtk_widget_destroy(self.window);
    // Keeps the handler installed: a further signal finds closing set and window null, and does
    // nothing more than log.
    return G_SOURCE_CONTINUE;
}

// Prepares everything the page needs before its first load: the scheme that serves it, the
// injected script and the message handler. The returned view has loaded nothing yet;
// run_main_window starts that once the view is in the window.
WebKitWebView* make_web_view(MainWindow& self) {
    WebKitWebContext* web = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(web, self.context.scheme.c_str(), serve_page_request, &self, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    // Without this the page would not count as a secure context, and web features limited to such
    // contexts would be missing. The next call lets the scheme take part in cross-origin requests.
    webkit_security_manager_register_uri_scheme_as_secure(security, self.context.scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, self.context.scheme.c_str());

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string origin_pattern = self.context.scheme + "://" + self.context.host + "/*";
    const char* allow[] = {origin_pattern.c_str(), nullptr};
    WebKitUserScript* script = webkit_user_script_new(self.context.page_api_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    // Connected before the handler is registered, so that no message can arrive without a
    // listener.
    g_signal_connect(content, "script-message-with-reply-received::orvex", G_CALLBACK(on_page_message), &self);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);

    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &self);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &self);
    // Returning null gives WebKit no view to put a new window in, a second stop behind the refusal
    // in on_decide_policy.
    g_signal_connect(view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
        return nullptr;
    }), nullptr);
    // The page's File > Exit calls window.close(): the same close path as the title bar's button.
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
        auto& self = *static_cast<MainWindow*>(data);
        run_close_path(self);
        if (self.window) gtk_widget_destroy(self.window);
    }), &self);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason, gpointer) {
        app_log().error("[Shell] The page process ended; reloading the page");
        webkit_web_view_reload(v);
    }), nullptr);
    return view;
}

// Creates the window without showing it; the timer in setup_main_window does that. The default
// size is 1200 by 780, and the geometry hint keeps the user from shrinking it below 1000 by 650.
GtkWidget* make_window(MainWindow& self) {
    const WindowConfig& config = self.context.window;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
    gtk_window_set_resizable(GTK_WINDOW(window), config.resizable);
    gtk_window_set_decorated(GTK_WINDOW(window), config.decorations);
    gtk_window_set_accept_focus(GTK_WINDOW(window), TRUE);
    gtk_window_set_focus_on_map(GTK_WINDOW(window), config.focused);
    GdkGeometry hints{};
    hints.min_width = config.min_width;
    hints.min_height = config.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
        run_close_path(*static_cast<MainWindow*>(data));
        // FALSE lets GTK go on to destroy the window, which triggers the destroy handler below and
        // so ends the main loop.
        return FALSE;  // the close is never held back
    }), &self);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
        // Cleared before the loop is told to quit, so later callbacks that test window do not
        // destroy it a second time.
        static_cast<MainWindow*>(data)->window = nullptr;
        gtk_main_quit();
    }), &self);
    return window;
}

}  // namespace

// Blocks until the window is destroyed and then returns an empty string; a text means that the
// window could not be created. GTK has to be initialised and the call made on the main thread.
std::string run_main_window(const AppContext& context, commands::AppState& state, commands::Dispatcher& dispatcher,
                            const ProgramHooks& hooks) {
    MainWindow self{context, state, dispatcher, hooks};
    self.window = make_window(self);
    self.view = make_web_view(self);
    if (!self.window || !self.view) return "failed to create the window or its web view";
    gtk_container_add(GTK_CONTAINER(self.window), GTK_WIDGET(self.view));
    // The script's result is not awaited: a drag event is sent and forgotten. FileDrop watches the
    // window through a weak pointer, so it can be destroyed after the window, when self goes out
    // of scope.
    self.drop = std::make_unique<FileDrop>(self.window, GTK_WIDGET(self.view), [&self](const std::string& script) {
        webkit_web_view_evaluate_javascript(self.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    });
    webkit_web_view_load_uri(self.view, context.start_url().c_str());
    g_unix_signal_add(SIGTERM, on_stop_signal, &self);
    g_unix_signal_add(SIGINT, on_stop_signal, &self);
    // The load has already been started, so the page can be loading while the window waits out its
    // delay.
    setup_main_window(self);
    gtk_main();
    return {};
}

}  // namespace orvex::shell
