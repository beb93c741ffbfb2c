// A start of a program that claims its single instance, for the tests to
// run beside themselves. It prints its role ("first", "second", "alone",
// "unanswered") on a line of its own; a first then runs a GLib main loop
// and prints "activate <startup id>" for each later start that asks for
// it, until its standard input ends.
//
//   instance_holder [--closing] [--late] [--deaf]
//
// --closing: the first answers an activation as a closing program does
// (no window can come forward) and ends.
// --late: the first runs its main loop only once an activation is on its
// way to it (watched through a bus monitor), as a program still starting
// when a later start asks; it prints "late" before it runs the loop.
// --deaf: the first never runs its main loop, so never answers.
#include "desktop/SingleInstance.h"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Whether an Activate went by, told across threads; waking the context
// that waits for it.
class Seen
{
public:
    explicit Seen(GMainContext* context) : m_context(context) {}
    void Note()
    {
        m_seen = true;
        g_main_context_wakeup(m_context);
    }
    bool operator()() const { return m_seen; }

private:
    GMainContext* const m_context;
    std::atomic<bool> m_seen{false};
};

const char* RoleName(SingleInstance::Role role)
{
    switch (role) {
    case SingleInstance::Role::kFirst:
        return "first";
    case SingleInstance::Role::kSecond:
        return "second";
    case SingleInstance::Role::kAlone:
        return "alone";
    case SingleInstance::Role::kUnanswered:
        break;
    }
    return "unanswered";
}

// On GDBus's own thread: notes an Activate going by on the bus. What the
// monitor hears of others goes no further (a monitor that answered a call
// would be put off the bus); only the answers meant for it do.
GDBusMessage* SeeActivate(GDBusConnection* connection, GDBusMessage* message, gboolean incoming, gpointer data)
{
    const char* destination = g_dbus_message_get_destination(message);
    if (!incoming || (g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL && destination &&
                      std::strcmp(destination, g_dbus_connection_get_unique_name(connection)) == 0))
        return message;
    const char* member = g_dbus_message_get_member(message);
    if (member && std::strcmp(member, "Activate") == 0)
        static_cast<Seen*>(data)->Note();
    g_object_unref(message);
    return nullptr;
}

// Blocks, without running the default main context, until an Activate is
// on its way on the session bus; false if no monitor could be set up.
bool WaitForActivateOnTheBus()
{
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    GDBusConnection* monitor =
        address ? g_dbus_connection_new_for_address_sync(
                      address,
                      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                      nullptr, nullptr, &error)
                : nullptr;
    g_free(address);
    g_clear_error(&error);
    if (!monitor)
        return false;
    // A wait on a context of its own: the default one, where the claim's
    // requests wait, is not run.
    GMainContext* context = g_main_context_new();
    Seen seen(context);
    const guint filter = g_dbus_connection_add_filter(monitor, SeeActivate, &seen, nullptr);
    const char* rules[] = {"type='method_call',interface='org.freedesktop.Application',member='Activate'", nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        monitor, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring", "BecomeMonitor",
        g_variant_new("(^asu)", rules, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    const bool monitoring = reply != nullptr;
    if (reply)
        g_variant_unref(reply);
    g_clear_error(&error);
    std::printf("%s\n", monitoring ? "late" : "no monitor");
    std::fflush(stdout);
    while (monitoring && !seen())
        g_main_context_iteration(context, TRUE);
    // Closed first: the filter runs on GDBus's thread, which has done with
    // it once the connection is closed.
    g_dbus_connection_close_sync(monitor, nullptr, nullptr);
    g_dbus_connection_remove_filter(monitor, filter);
    g_object_unref(monitor);
    g_main_context_unref(context);
    return monitoring;
}

gboolean OnInputEnded(GIOChannel*, GIOCondition, gpointer loop)
{
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv)
{
    bool closing = false, late = false, deaf = false;
    for (int i = 1; i < argc; ++i) {
        closing = closing || std::strcmp(argv[i], "--closing") == 0;
        late = late || std::strcmp(argv[i], "--late") == 0;
        deaf = deaf || std::strcmp(argv[i], "--deaf") == 0;
    }
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    int status = 0;
    {
        SingleInstance instance;
        std::printf("%s\n", RoleName(instance.GetRole()));
        std::fflush(stdout);
        if (instance.GetRole() == SingleInstance::Role::kFirst) {
            instance.OnActivate([&](const std::string& startupId) {
                std::printf("activate %s\n", startupId.c_str());
                std::fflush(stdout);
                if (closing)
                    g_main_loop_quit(loop);
                return !closing;
            });
            // Ends when the test closes this side's input.
            GIOChannel* input = g_io_channel_unix_new(0);
            g_io_add_watch(input, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), OnInputEnded, loop);
            g_io_channel_unref(input);
            if (deaf) {
                char byte;
                while (read(0, &byte, 1) > 0) {
                }
            } else if (late && !WaitForActivateOnTheBus()) {
                status = 3;
            } else {
                g_main_loop_run(loop);
            }
        }
    }
    g_main_loop_unref(loop);
    return status;
}
