/*
 * Plays the part of a media controller on the session bus for a test. Method calls go out
 * asynchronously and are waited for by iterating the default GLib main context, so that a service
 * on the same thread can answer meanwhile. Signals come in through the same iteration: OnSignal
 * sorts them into property changes and seeks, which pile up until Forget drops them. A test that
 * expects a signal must therefore pump between causing it and looking for it.
 */
#include "MprisTestClient.h"

#include <gtest/gtest.h>

#include <chrono>

bool PumpUntil(const std::function<bool()>& done, double seconds)
{
    // The clock is steady, so a change of the system time neither shortens nor stretches the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // The iteration does not block; when it had nothing to dispatch, a pause of one
        // millisecond keeps the loop from spinning.
        if (!g_main_context_iteration(nullptr, FALSE))
            g_usleep(1000);
    }
    return true;
}

void PumpFor(double seconds)
{
    PumpUntil([] { return false; }, seconds);
}

MprisTestClient::Reply::~Reply()
{
    if (value)
        g_variant_unref(value);
}

MprisTestClient::MprisTestClient(std::string busName) : m_busName(std::move(busName))
{
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address) {
        // Opened by address, not taken from g_bus_get_sync, whose connection is shared by the
        // whole process: the client gets a unique bus name of its own and may close the
        // connection.
        m_connection = g_dbus_connection_new_for_address_sync(
            address,
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        g_free(address);
    }
    if (!m_connection) {
        ADD_FAILURE() << "no session bus (run under dbus-run-session): " << (error ? error->message : "");
        g_clear_error(&error);
        return;
    }
    // No sender, interface or signal name is given, so whatever is emitted at this path reaches
    // OnSignal, which does the sorting. It gets a bare `this`: the object must stay where it is
    // until it unsubscribes.
    m_subscription = g_dbus_connection_signal_subscribe(m_connection, nullptr, nullptr, nullptr,
                                                        "/org/mpris/MediaPlayer2", nullptr,
                                                        G_DBUS_SIGNAL_FLAGS_NONE, OnSignal, this, nullptr);
}

MprisTestClient::~MprisTestClient()
{
    Forget();
    if (m_connection) {
        g_dbus_connection_signal_unsubscribe(m_connection, m_subscription);
        g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
        g_object_unref(m_connection);
    }
}

void MprisTestClient::OnSignal(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                               const gchar* signal, GVariant* parameters, gpointer data)
{
    auto* client = static_cast<MprisTestClient*>(data);
    if (std::string(signal) == "Seeked") {
        gint64 position = 0;
        g_variant_get(parameters, "(x)", &position);
        client->m_seeks.push_back(position);
        return;
    }
    if (std::string(interface) != "org.freedesktop.DBus.Properties" || std::string(signal) != "PropertiesChanged")
        return;
    Change change;
    const gchar* changedInterface = nullptr;
    GVariantIter* invalidated = nullptr;
    // `&s` borrows from `parameters`, hence the copy into change.interface below. `@a{sv}` gives a
    // reference of our own, which the change keeps, and the iterator must be freed even though it
    // is not read.
    g_variant_get(parameters, "(&s@a{sv}as)", &changedInterface, &change.values, &invalidated);
    g_variant_iter_free(invalidated);
    change.interface = changedInterface;
    GVariantIter iter;
    g_variant_iter_init(&iter, change.values);
    const gchar* name = nullptr;
    GVariant* value = nullptr;
    while (g_variant_iter_next(&iter, "{&sv}", &name, &value)) {
        change.names.push_back(name);
        // The name is borrowed, but each value comes with a new reference.
        g_variant_unref(value);
    }
    // The copy shares the one reference to `values`; Change has no destructor, so only Forget
    // releases it.
    client->m_changes.push_back(change);
}

void MprisTestClient::Call(const std::string& method, GVariant* parameters, Reply* reply,
                           const std::string& interface)
{
    // Lives on this stack frame while the callback writes to it. The call gives up after 5000 ms,
    // well within the 10 seconds of pumping below.
    struct Pending
    {
        bool done = false;
        GVariant* value = nullptr;
        std::string error;
    } pending;
    g_dbus_connection_call(
        m_connection, m_busName.c_str(), "/org/mpris/MediaPlayer2", interface.c_str(), method.c_str(), parameters,
        nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* p = static_cast<Pending*>(data);
            GError* error = nullptr;
            p->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (error) {
                // Null when the error did not come from the other side, such as a local timeout;
                // the plain message then stands in.
                gchar* name = g_dbus_error_get_remote_error(error);
                p->error = name ? name : error->message;
                g_free(name);
                g_error_free(error);
            }
            p->done = true;
        },
        &pending);
    EXPECT_TRUE(PumpUntil([&] { return pending.done; }, 10)) << method << " got no answer";
    if (reply) {
        // The reference passes to the caller's Reply, whose destructor drops it, so each call
        // wants a fresh Reply.
        reply->value = pending.value;
        reply->error = pending.error;
    } else {
        // A caller that passes no Reply expects success, so an error fails the test here.
        EXPECT_EQ(pending.error, "") << method;
        if (pending.value)
            g_variant_unref(pending.value);
    }
}

GVariant* MprisTestClient::Get(const std::string& name, const std::string& interface)
{
    Reply reply;
    Call("Get", g_variant_new("(ss)", interface.c_str(), name.c_str()), &reply, "org.freedesktop.DBus.Properties");
    EXPECT_EQ(reply.error, "") << name;
    if (!reply.value)
        return nullptr;
    GVariant* value = nullptr;
    // Unwraps the variant into a reference of its own, which outlives `reply`.
    g_variant_get(reply.value, "(v)", &value);
    return value;
}

std::string MprisTestClient::Set(const std::string& name, GVariant* value)
{
    Reply reply;
    Call("Set", g_variant_new("(ssv)", "org.mpris.MediaPlayer2.Player", name.c_str(), value), &reply,
         "org.freedesktop.DBus.Properties");
    return reply.error;
}

guint32 MprisTestClient::RequestName(const std::string& name)
{
    // May block without pumping: the bus itself answers this, not the service on our main context.
    // A failed call leaves the answer 0.
    GVariant* reply = g_dbus_connection_call_sync(m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", name.c_str(), 4u /* do not queue */),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    guint32 answer = 0;
    if (reply) {
        g_variant_get(reply, "(u)", &answer);
        g_variant_unref(reply);
    }
    return answer;
}

std::vector<std::string> MprisTestClient::ChangedNames() const
{
    std::vector<std::string> names;
    for (const Change& change : m_changes)
        names.insert(names.end(), change.names.begin(), change.names.end());
    return names;
}

void MprisTestClient::Forget()
{
    for (Change& change : m_changes)
        g_variant_unref(change.values);
    m_changes.clear();
    m_seeks.clear();
}
