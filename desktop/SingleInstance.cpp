#include "desktop/SingleInstance.h"

#include "desktop/MprisService.h"

#include <gio/gio.h>

#include <cstdlib>

namespace {

const char* const kInterface = "org.freedesktop.Application";
const char* const kIntrospection = R"(
<node>
  <interface name="org.freedesktop.Application">
    <method name="Activate">
      <arg type="a{sv}" name="platform_data" direction="in"/>
    </method>
    <method name="Open">
      <arg type="as" name="uris" direction="in"/>
      <arg type="a{sv}" name="platform_data" direction="in"/>
    </method>
    <method name="ActivateAction">
      <arg type="s" name="action_name" direction="in"/>
      <arg type="av" name="parameter" direction="in"/>
      <arg type="a{sv}" name="platform_data" direction="in"/>
    </method>
  </interface>
</node>)";

// The first copy's answer to an Activate while it closes.
const char* const kClosingError = "org.wxsonvyr.Player.Error.Closing";

// RequestName's flag and answers, as the bus defines them.
const guint32 kDoNotQueue = 4;
const guint32 kPrimaryOwner = 1;
const guint32 kExists = 3;
const guint32 kAlreadyOwner = 4;

const int kMaxTries = 5;  // of claiming, when the owner keeps going away
// The bus itself answers at once; a bus that does not is no bus.
const int kBusTimeoutMs = 5000;

// What a start tells the first copy of how it was launched, under the keys
// GApplication uses: the X11 startup notification id, the Wayland token.
GVariant* PlatformData()
{
    GVariantBuilder data;
    g_variant_builder_init(&data, G_VARIANT_TYPE_VARDICT);
    if (const char* id = std::getenv("DESKTOP_STARTUP_ID"); id && *id && g_utf8_validate(id, -1, nullptr))
        g_variant_builder_add(&data, "{sv}", "desktop-startup-id", g_variant_new_string(id));
    if (const char* token = std::getenv("XDG_ACTIVATION_TOKEN"); token && *token && g_utf8_validate(token, -1, nullptr))
        g_variant_builder_add(&data, "{sv}", "activation-token", g_variant_new_string(token));
    return g_variant_builder_end(&data);
}

// The id a window is presented with: the Wayland token when given, else the
// X11 id (GTK takes either as the window's startup id).
std::string StartupId(GVariant* platformData)
{
    const gchar* id = nullptr;
    if (g_variant_lookup(platformData, "activation-token", "&s", &id) ||
        g_variant_lookup(platformData, "desktop-startup-id", "&s", &id))
        return id;
    return {};
}

// Milliseconds left before `deadline` (monotonic microseconds), at least 1.
int MsLeft(gint64 deadline)
{
    const gint64 left = (deadline - g_get_monotonic_time()) / 1000;
    return left < 1 ? 1 : int(left);
}

std::string RemoteErrorName(const GError* error)
{
    gchar* name = g_dbus_error_get_remote_error(error);
    std::string text = name ? name : "";
    g_free(name);
    return text;
}

}  // namespace

InstanceNames ProgramInstanceNames()
{
    return {"org.wxsonvyr.Player", "/org/wxsonvyr/Player"};
}

struct SingleInstance::Link : std::enable_shared_from_this<SingleInstance::Link>
{
    explicit Link(InstanceNames n) : names(std::move(n)), node(g_dbus_node_info_new_for_xml(kIntrospection, nullptr))
    {
    }

    const InstanceNames names;
    ActivateHandler handler;
    bool closing = false;  // the object is going: no window can come forward
    GDBusNodeInfo* node;
    GDBusConnection* connection = nullptr;
    guint registration = 0;
    bool owner = false;

    // The first copy's side.
    void Call(const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation);

    // A start's side.
    Role Claim(std::chrono::milliseconds answerLimit);
    bool Connect();
    guint32 RequestName();
    enum class Answer { kCameForward, kGone, kSilent };
    Answer Activate(gint64 deadline);
    bool WaitUntilFree(gint64 deadline);
    void Close();
};

namespace {

using LinkPtr = std::shared_ptr<SingleInstance::Link>;

// The registration holds its own reference to the link, dropped when GLib
// lets go of it.
void Release(gpointer data)
{
    delete static_cast<LinkPtr*>(data);
}

void OnMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                  GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data)
{
    (*static_cast<LinkPtr*>(data))->Call(method, parameters, invocation);
}

const GDBusInterfaceVTable kVTable = {OnMethodCall, nullptr, nullptr, {nullptr}};

void OnOwnerChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                    gpointer data)
{
    const gchar* newOwner = nullptr;
    g_variant_get(parameters, "(&s&s&s)", nullptr, nullptr, &newOwner);
    if (!*newOwner)
        *static_cast<bool*>(data) = true;
}

gboolean OnTimeUp(gpointer data)
{
    *static_cast<bool*>(data) = true;
    return G_SOURCE_REMOVE;
}

}  // namespace

void SingleInstance::Link::Call(const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation)
{
    if (method == "Activate") {
        GVariant* platformData = g_variant_get_child_value(parameters, 0);
        const std::string startupId = StartupId(platformData);
        g_variant_unref(platformData);
        const bool cameForward = handler ? handler(startupId) : !closing;
        if (cameForward)
            g_dbus_method_invocation_return_value(invocation, nullptr);
        else
            g_dbus_method_invocation_return_dbus_error(invocation, kClosingError, "The program is closing");
    } else if (method == "Open") {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NotSupported",
                                                   "The program opens no files: songs come from the catalogue");
    } else {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NotSupported",
                                                   "The program has no actions");
    }
}

SingleInstance::Role SingleInstance::Link::Claim(std::chrono::milliseconds answerLimit)
{
    // GLib would otherwise try to start a bus of its own for the display.
    if (!mpris::MprisService::SessionBusExpected() || !Connect())
        return Role::kAlone;
    // Served before the name is asked for: a later start's call finds the
    // object the moment the name is this copy's.
    GError* error = nullptr;
    registration = g_dbus_connection_register_object(connection, names.objectPath.c_str(), node->interfaces[0],
                                                     &kVTable, new LinkPtr(shared_from_this()), Release, &error);
    if (!registration) {
        g_clear_error(&error);
        Close();
        return Role::kAlone;
    }
    const gint64 deadline = g_get_monotonic_time() + gint64(answerLimit.count()) * 1000;
    for (int tries = 0; tries < kMaxTries; ++tries) {
        const guint32 answer = RequestName();
        if (answer == kPrimaryOwner || answer == kAlreadyOwner) {
            owner = true;
            return Role::kFirst;
        }
        if (answer != kExists) {
            // A bus that answers nothing sensible checks nothing.
            Close();
            return Role::kAlone;
        }
        switch (Activate(deadline)) {
        case Answer::kCameForward:
            Close();
            return Role::kSecond;
        case Answer::kGone:
            // The owner ended, or is ending: its name is free, or soon.
            if (WaitUntilFree(deadline))
                continue;
            break;
        case Answer::kSilent:
            break;
        }
        break;
    }
    Close();
    return Role::kUnanswered;
}

bool SingleInstance::Link::Connect()
{
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address) {
        connection = g_dbus_connection_new_for_address_sync(
            address,
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        g_free(address);
    }
    g_clear_error(&error);
    if (connection)
        g_dbus_connection_set_exit_on_close(connection, FALSE);  // the program outlives its bus
    return connection != nullptr;
}

guint32 SingleInstance::Link::RequestName()
{
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", names.busName.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        kBusTimeoutMs, nullptr, nullptr);
    guint32 answer = 0;
    if (reply) {
        g_variant_get(reply, "(u)", &answer);
        g_variant_unref(reply);
    }
    return answer;
}

SingleInstance::Link::Answer SingleInstance::Link::Activate(gint64 deadline)
{
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        connection, names.busName.c_str(), names.objectPath.c_str(), kInterface, "Activate",
        g_variant_new("(@a{sv})", PlatformData()), G_VARIANT_TYPE_UNIT, G_DBUS_CALL_FLAGS_NO_AUTO_START,
        MsLeft(deadline), nullptr, &error);
    if (reply) {
        g_variant_unref(reply);
        return Answer::kCameForward;
    }
    const std::string name = RemoteErrorName(error);
    g_error_free(error);
    // The owner went between the claim and the call (the bus says so), or
    // says it is closing. Anything else (no answer in time, an owner that
    // does not speak the interface) leaves this start nothing to do.
    if (name == kClosingError || name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
        name == "org.freedesktop.DBus.Error.NameHasNoOwner" || name == "org.freedesktop.DBus.Error.NoReply")
        return Answer::kGone;
    return Answer::kSilent;
}

bool SingleInstance::Link::WaitUntilFree(gint64 deadline)
{
    // The bus's news of the name come to a context of this wait's own, so
    // that nothing else of the program's runs meanwhile.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    bool free = false;
    bool timeUp = false;
    const guint subscription = g_dbus_connection_signal_subscribe(
        connection, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
        names.busName.c_str(), G_DBUS_SIGNAL_FLAGS_NONE, OnOwnerChanged, &free, nullptr);
    // Asked after subscribing (the bus takes both in order): a release in
    // between is not missed.
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", names.busName.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs,
        nullptr, nullptr);
    if (reply) {
        gboolean owned = TRUE;
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
        free = !owned;
    } else {
        timeUp = true;
    }
    GSource* timer = g_timeout_source_new(guint(MsLeft(deadline)));
    g_source_set_callback(timer, OnTimeUp, &timeUp, nullptr);
    g_source_attach(timer, context);
    while (!free && !timeUp)
        g_main_context_iteration(context, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
    g_dbus_connection_signal_unsubscribe(connection, subscription);
    g_main_context_pop_thread_default(context);
    // What the context still holds goes with it, unrun.
    g_main_context_unref(context);
    return free;
}

void SingleInstance::Link::Close()
{
    if (!connection)
        return;
    if (owner) {
        // Let go of the name at once, so that the next start is first
        // without waiting for the bus to see this connection close.
        GVariant* reply = g_dbus_connection_call_sync(
            connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
            g_variant_new("(s)", names.busName.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 1000,
            nullptr, nullptr);
        if (reply)
            g_variant_unref(reply);
        owner = false;
    }
    if (registration)
        g_dbus_connection_unregister_object(connection, registration);
    registration = 0;
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    connection = nullptr;
}

SingleInstance::SingleInstance(InstanceNames names, std::chrono::milliseconds answerLimit)
    : m_link(std::make_shared<Link>(std::move(names))), m_role(m_link->Claim(answerLimit))
{
}

SingleInstance::~SingleInstance()
{
    // Calls still queued in the main context find no handler, and say the
    // program is closing.
    m_link->handler = nullptr;
    m_link->closing = true;
    m_link->Close();
    g_dbus_node_info_unref(m_link->node);
    m_link->node = nullptr;
}

void SingleInstance::OnActivate(ActivateHandler handler)
{
    m_link->handler = std::move(handler);
}
