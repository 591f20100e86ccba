#include "platform/gtk/web_view.h"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <utility>

#include "common/json.h"
#include "platform/gtk/main_context_queue.h"
#include "platform/gtk/page_serving.h"

namespace vc::gtk {
namespace {

// The page's script object, injected before any script of the page runs:
//   __VELMORA__.invoke(command, args)  a promise of the command's answer, rejected with the
//                                      failure text;
//   __VELMORA__.listen(event, handler) calls handler({event, payload}) for every event of
//                                      that name; a promise of a function that stops it.
// Events arrive through __VELMORA_EMIT__(event, payloadText), called by the shell.
//
// The arguments travel as JSON text, made here: WebKit leaves a call whose message it cannot
// take (a function, nesting deeper than its stack) without an answer. An argument with no JSON
// form goes as null, and so do arguments that have none as a whole, so that the command
// refuses them with its own argument failures (a value of the wrong type, or none).
constexpr char kBridgeScript[] = R"js((() => {
  "use strict";
  const channel = window.webkit.messageHandlers.velmora;
  const listeners = new Map();
  let nextListener = 1;
  const noFunctions = (key, value) => (typeof value === "function" || typeof value === "symbol" ? null : value);
  const toJson = (value) => {
    try {
      return JSON.stringify(value, noFunctions) ?? "null";
    } catch (error) {
      return "null";  // a cycle, a BigInt, or too deep for the stack
    }
  };
  const argumentsJson = (args) => {
    if (args === undefined) return "{}";
    if (args === null || typeof args !== "object" || Array.isArray(args) || typeof args.toJSON === "function") {
      return toJson(args);
    }
    const members = Object.keys(args).filter((key) => args[key] !== undefined);
    return "{" + members.map((key) => JSON.stringify(key) + ":" + toJson(args[key])).join(",") + "}";
  };
  const invoke = (command, args) =>
    new Promise((resolve) => resolve(channel.postMessage({ command: String(command), args: argumentsJson(args) })))
      .catch((error) => {
        throw error instanceof Error ? error.message : String(error);
      });
  const listen = (event, handler) => {
    const name = String(event);
    const id = nextListener++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    return Promise.resolve(() => { listeners.get(name).delete(id); });
  };
  const emit = (event, payloadText) => {
    const handlers = listeners.get(event);
    if (!handlers) return;
    const payload = JSON.parse(payloadText);
    for (const handler of [...handlers.values()]) {
      try { handler({ event, payload }); } catch (error) { console.error(error); }
    }
  };
  Object.defineProperty(window, "__VELMORA__", { value: Object.freeze({ invoke, listen }) });
  Object.defineProperty(window, "__VELMORA_EMIT__", { value: emit });
})();)js";

constexpr char kChannel[] = "velmora";

std::string origin_of(AppContext const& context) {
    return context.page_scheme + "://localhost";
}

// What the scheme handler needs from the context, made with the first view and kept for the
// process.
struct PageSource {
    std::span<EmbeddedPage const> pages;
    std::string origin;
    std::string policy;
};

void respond(WebKitURISchemeRequest* request, PageSource const& source, int status, std::string_view mime,
             std::string bytes) {
    auto* held = new std::string(std::move(bytes));
    GBytes* body = g_bytes_new_with_free_func(
        held->data(), held->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, held);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, std::string(mime).c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", source.policy.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(body);
}

void serve_page(WebKitURISchemeRequest* request, gpointer data) {
    auto const& source = *static_cast<PageSource const*>(data);
    std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    EmbeddedPage const* page = nullptr;
    if (is_own_page(uri, source.origin)) page = find_page(source.pages, webkit_uri_scheme_request_get_path(request));
    if (page == nullptr) {
        respond(request, source, 404, "text/plain", "not found");
        return;
    }
    auto bytes = unpack_page(*page);
    if (!bytes) {
        respond(request, source, 500, "text/plain", bytes.error());
        return;
    }
    respond(request, source, 200, page->mime_type, std::move(*bytes));
}

PageSource* page_source = nullptr;  // set once by page_context

// WebKit ends a network process only once the website data store it serves has gone, and the
// default context keeps its store until the program ends: each view has a context of its own,
// with an ephemeral store (the page keeps no web data), that goes with the view, so that the
// network process goes with the page process and a new one comes with the next view. The
// context serves the page's scheme, which counts as secure there.
WebKitWebContext* page_context(AppContext const& context) {
    if (page_source == nullptr)
        page_source = new PageSource{context.pages, origin_of(context), context.security_policy};
    WebKitWebContext* web = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(web, context.page_scheme.c_str(), serve_page, page_source, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    webkit_security_manager_register_uri_scheme_as_secure(security, context.page_scheme.c_str());
    return web;
}

constexpr char kWebContextKey[] = "vc-web-context";

// Everything a web view's signal handlers share; freed with the view.
struct ViewState {
    GtkWindow* window = nullptr;
    std::string origin;
    PageCallHandler on_call;
    gint64 last_recovery = 0;    // monotonic µs of the last reload after the page process ended
    guint delayed_recovery = 0;  // the timeout of a reload waiting for the pause to end, or 0

    ViewState(GtkWindow* window_, std::string origin_, PageCallHandler on_call_)
        : window(window_), origin(std::move(origin_)), on_call(std::move(on_call_)) {}
    ViewState(ViewState const&) = delete;
    ViewState& operator=(ViewState const&) = delete;
    ~ViewState() {
        if (delayed_recovery != 0) g_source_remove(delayed_recovery);
    }
};

// The page process crashed or was ended for its memory: the page is loaded again in a new one,
// so the window never stays blank. Reloads come at most once per pause: a page process that
// dies again sooner is replaced when the pause ends, so a page that keeps bringing its process
// down is not reloaded in a tight loop.
constexpr gint64 kRecoveryPause = 5 * G_USEC_PER_SEC;

constexpr char kViewStateKey[] = "vc-view-state";

void recover(WebKitWebView* view, ViewState& state) {
    state.last_recovery = g_get_monotonic_time();
    webkit_web_view_reload(view);
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* state = static_cast<ViewState*>(data);
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    if (state->delayed_recovery != 0) return;  // a reload is already on its way
    gint64 const since = g_get_monotonic_time() - state->last_recovery;
    if (state->last_recovery == 0 || since >= kRecoveryPause) {
        recover(view, *state);
        return;
    }
    auto const delay_ms = static_cast<guint>((kRecoveryPause - since + 999) / 1000);
    // The view owns the state, and the state's end removes this timeout, so the view is
    // still there whenever it fires.
    state->delayed_recovery = g_timeout_add(
        delay_ms,
        [](gpointer waiting_view) -> gboolean {
            auto* waiting = WEBKIT_WEB_VIEW(waiting_view);
            auto* view_state = static_cast<ViewState*>(g_object_get_data(G_OBJECT(waiting), kViewStateKey));
            view_state->delayed_recovery = 0;
            recover(waiting, *view_state);
            return G_SOURCE_REMOVE;
        },
        view);
}

// The replies of the page calls not answered yet, by call number. Main thread only.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
};
std::map<std::uint64_t, PendingReply>& pending_replies() {
    static std::map<std::uint64_t, PendingReply> pending;
    return pending;
}
std::uint64_t next_call = 1;

void give(PendingReply const& pending, Result<std::string> const& answer) {
    if (!answer) {
        webkit_script_message_reply_return_error_message(pending.reply, answer.error().c_str());
        return;
    }
    JSCValue* value = jsc_value_new_from_json(pending.context, answer->c_str());
    if (value == nullptr) {
        webkit_script_message_reply_return_error_message(pending.reply, "the command's answer is not JSON");
        return;
    }
    webkit_script_message_reply_return_value(pending.reply, value);
    g_object_unref(value);
}

// Answers call `id` on the main thread, where WebKit's reply must be given; a call answered
// before is left alone.
void finish_on_main_thread(std::uint64_t id, Result<std::string> answer) {
    queue_on_main_context([id, answer = std::move(answer)] {
        auto found = pending_replies().find(id);
        if (found == pending_replies().end()) return;
        give(found->second, answer);
        webkit_script_message_reply_unref(found->second.reply);
        g_object_unref(found->second.context);
        pending_replies().erase(found);
    });
}

// Shared by every copy of a call's answer function: when the last copy goes without having
// answered, the page's promise is rejected, so it always settles.
struct AnswerSlot {
    std::uint64_t id;
    explicit AnswerSlot(std::uint64_t call) : id(call) {}
    ~AnswerSlot() { finish_on_main_thread(id, failure("the command gave no answer")); }
    AnswerSlot(AnswerSlot const&) = delete;
    AnswerSlot& operator=(AnswerSlot const&) = delete;
};

std::string text_property(JSCValue* object, char const* name) {
    JSCValue* value = jsc_value_object_get_property(object, name);
    std::string text;
    if (value != nullptr && jsc_value_is_string(value)) {
        char* raw = jsc_value_to_string(value);
        text = raw;
        g_free(raw);
    }
    if (value != nullptr) g_object_unref(value);
    return text;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
    auto* view = static_cast<ViewState*>(data);
    auto id = next_call++;
    pending_replies().emplace(id, PendingReply{webkit_script_message_reply_ref(reply),
                                               JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))});
    auto slot = std::make_shared<AnswerSlot>(id);
    PageCall call;
    call.command = text_property(message, "command");
    call.arguments_json = text_property(message, "args");
    if (call.arguments_json.empty()) call.arguments_json = "{}";
    call.answer = [slot](Result<std::string> answer) { finish_on_main_thread(slot->id, std::move(answer)); };
    view->on_call(call);
    return TRUE;
}

// Only the program's own origin is shown; every other navigation and every new window is
// refused, so a link the page does not handle opens nothing.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    auto* view = static_cast<ViewState*>(data);
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    char const* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri != nullptr && is_own_page(uri, view->origin)) {
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

// The page's alert box becomes a native message box over the window; the page's script waits
// until it is closed. Other dialogs keep WebKit's own handling.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_ALERT) return FALSE;
    auto* view = static_cast<ViewState*>(data);
    GtkWidget* box = gtk_message_dialog_new(
        view->window, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), GTK_MESSAGE_INFO,
        GTK_BUTTONS_OK, "%s", webkit_script_dialog_get_message(dialog));
    gtk_window_set_title(GTK_WINDOW(box), gtk_window_get_title(view->window));
    webkit_script_dialog_ref(dialog);
    g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* self, gint, gpointer script_dialog) {
                         auto* waiting = static_cast<WebKitScriptDialog*>(script_dialog);
                         webkit_script_dialog_close(waiting);
                         webkit_script_dialog_unref(waiting);
                         gtk_widget_destroy(GTK_WIDGET(self));
                     }),
                     dialog);
    gtk_widget_show(box);
    return TRUE;
}

}  // namespace

GtkWidget* create_web_view(GtkWindow* window, AppContext const& context, std::string const& start_page,
                           PageCallHandler on_call) {
    auto* state = new ViewState{window, origin_of(context), std::move(on_call)};
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* bridge = webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, bridge);
    webkit_user_script_unref(bridge);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kChannel, nullptr);
    g_signal_connect(content, "script-message-with-reply-received::velmora", G_CALLBACK(on_script_message), state);

    WebKitWebContext* web = page_context(context);
    GtkWidget* view =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, "web-context", web, nullptr));
    g_object_unref(content);
    // Held until the view's own end, which may come after destroy_web_view.
    g_object_set_data_full(G_OBJECT(view), kWebContextKey, web, g_object_unref);
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // The page is a small document with no 3D, video or animation: drawn without the GPU, its
    // first frame comes without the wait for WebKit to set up a GL context and its compositor
    // in the page process (a few hundred milliseconds on a desktop with no GPU).
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), state);
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), state);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), state);
    g_object_set_data_full(G_OBJECT(view), kViewStateKey, state,
                           [](gpointer data) { delete static_cast<ViewState*>(data); });
    // The page's pages offer no context menu of their own; WebKit's (reload, inspect) is left out.
    g_signal_connect(view, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                    gpointer) -> gboolean { return TRUE; }),
                     nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), (origin_of(context) + start_page).c_str());
    return view;
}

void destroy_web_view(GtkWidget* web_view) {
    auto* state = static_cast<ViewState*>(g_object_get_data(G_OBJECT(web_view), kViewStateKey));
    // Something of WebKit's may hold the view a while after it is destroyed: its handlers and a
    // waiting reload go now, so nothing loads a page into it again.
    if (state->delayed_recovery != 0) {
        g_source_remove(state->delayed_recovery);
        state->delayed_recovery = 0;
    }
    g_signal_handlers_disconnect_by_data(web_view, state);
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(web_view)), state);
    gtk_widget_destroy(web_view);
}

void emit_to_page(GtkWidget* web_view, std::string const& event, std::string const& payload_json) {
    std::string script = "window.__VELMORA_EMIT__ && window.__VELMORA_EMIT__(";
    append_json_string(script, event);
    script += ',';
    append_json_string(script, payload_json);
    script += ')';
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(web_view), script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace vc::gtk
