// Two starts of the real program on one session bus and one display: the
// second hands over to the first, whose window comes forward, and ends.
#include "ProgramRun.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
// After the test library: Xlib's macros (None, Bool...) would break it.
#include <X11/Xlib.h>

#include <poll.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

const char* const kBusName = "org.wxsonvyr.Player";

// Who owns a name on the session bus, heard on a connection and a main
// context of its own (the toolkit's loop is not run meanwhile).
class NameWatch
{
public:
    explicit NameWatch(const char* name) : m_context(g_main_context_new())
    {
        g_main_context_push_thread_default(m_context);
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        m_connection = g_dbus_connection_new_for_address_sync(
            address,
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        g_free(address);
        if (m_connection)
            m_watch = g_bus_watch_name_on_connection(m_connection, name, G_BUS_NAME_WATCHER_FLAGS_NONE, OnAppeared,
                                                     OnVanished, this, nullptr);
        g_main_context_pop_thread_default(m_context);
        EXPECT_TRUE(m_connection) << "no session bus (run under dbus-run-session)";
    }
    ~NameWatch()
    {
        if (m_watch)
            g_bus_unwatch_name(m_watch);
        if (m_connection) {
            g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
            g_object_unref(m_connection);
        }
        g_main_context_unref(m_context);
    }

    // Waits until the name has an owner; false after `limit`.
    bool WaitForOwner(std::chrono::milliseconds limit)
    {
        bool timeUp = false;
        GSource* timer = g_timeout_source_new(guint(limit.count()));
        g_source_set_callback(timer, [](gpointer up) {
            *static_cast<bool*>(up) = true;
            return gboolean(G_SOURCE_REMOVE);
        }, &timeUp, nullptr);
        g_source_attach(timer, m_context);
        while (m_owner.empty() && !timeUp)
            g_main_context_iteration(m_context, TRUE);
        g_source_destroy(timer);
        g_source_unref(timer);
        return !m_owner.empty();
    }

    // The process of the name's owner, as the bus knows it; 0 for none.
    pid_t OwnerPid()
    {
        GVariant* reply = g_dbus_connection_call_sync(
            m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "GetConnectionUnixProcessID", g_variant_new("(s)", kBusName), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        guint32 pid = 0;
        if (reply) {
            g_variant_get(reply, "(u)", &pid);
            g_variant_unref(reply);
        }
        return pid_t(pid);
    }

private:
    static void OnAppeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer data)
    {
        static_cast<NameWatch*>(data)->m_owner = owner;
    }
    static void OnVanished(GDBusConnection*, const gchar*, gpointer data)
    {
        static_cast<NameWatch*>(data)->m_owner.clear();
    }

    GMainContext* m_context;
    GDBusConnection* m_connection = nullptr;
    guint m_watch = 0;
    std::string m_owner;
};

// Where `window` (a child of the root) stands among the root's children,
// from the bottom; -1 when not there.
int StackPlace(Display* display, Window window)
{
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return -1;
    Window* end = children + count;
    Window* found = std::find(children, end, window);
    const int place = found == end ? -1 : int(found - children);
    if (children)
        XFree(children);
    return place;
}

// True when `window` is `top` or inside it.
bool Within(Display* display, Window window, Window top)
{
    while (window != 0 && window != top && window != DefaultRootWindow(display)) {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &count))
            return false;
        if (children)
            XFree(children);
        window = parent;
    }
    return window == top;
}

// What the display tells of the root's children (their mapping) and of
// the launchers' startup notification (its messages to the root).
class DisplayWatch
{
public:
    explicit DisplayWatch(Display* display) : m_display(display)
    {
        XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask | PropertyChangeMask);
        XSync(display, True);  // nothing from before counts
    }

    // Reads the display's events until `done`, or false after `limit`.
    bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            while (XPending(m_display) > 0) {
                XEvent event;
                XNextEvent(m_display, &event);
                Take(event);
            }
            if (done())
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            pollfd x{ConnectionNumber(m_display), POLLIN, 0};
            poll(&x, 1, 100);
        }
    }

    const std::vector<long>& MappedPids() const { return m_mappedPids; }
    const std::vector<std::string>& StartupMessages() const { return m_startupMessages; }

private:
    void Take(const XEvent& event)
    {
        if (event.type == MapNotify) {
            m_mappedPids.push_back(WindowPid(m_display, event.xmap.window));
        } else if (event.type == ClientMessage && event.xclient.format == 8) {
            // A message comes in pieces of 20 bytes, the first one marked,
            // up to a NUL.
            const Atom begin = XInternAtom(m_display, "_NET_STARTUP_INFO_BEGIN", False);
            const Atom more = XInternAtom(m_display, "_NET_STARTUP_INFO", False);
            if (event.xclient.message_type == begin)
                m_startup.clear();
            else if (event.xclient.message_type != more)
                return;
            const char* bytes = event.xclient.data.b;
            const size_t length = strnlen(bytes, 20);
            m_startup.append(bytes, length);
            if (length < 20)
                m_startupMessages.push_back(m_startup);
        }
    }

    Display* const m_display;
    std::vector<long> m_mappedPids;
    std::string m_startup;
    std::vector<std::string> m_startupMessages;
};

}  // namespace

TEST(SecondStart, HandsOverToTheFirstWhoseWindowComesForward)
{
    const std::unique_ptr<Display, int (*)(Display*)> opened(XOpenDisplay(nullptr), &XCloseDisplay);
    Display* const display = opened.get();
    ASSERT_NE(display, nullptr);
    DisplayWatch watchDisplay(display);
    NameWatch watchBus(kBusName);
    // No window has the keyboard (and none gets it for holding the
    // pointer), so the first start takes it as it starts.
    XSetInputFocus(display, None, RevertToNone, CurrentTime);
    XSync(display, False);

    ProgramRun first({});
    ASSERT_TRUE(watchBus.WaitForOwner(30s)) << "the first start never owned " << kBusName;
    const Window window = WaitForWindowOf(display, first.Pid(), 30s);
    ASSERT_NE(window, 0u) << "the first start's window never came up";
    EXPECT_EQ(watchBus.OwnerPid(), first.Pid());
    // The program gives its keyword field the keyboard as it starts, which
    // brings its window forward: from then on it stays where it is put.
    ASSERT_TRUE(watchDisplay.WaitUntil(
        [&] {
            Window focus = 0;
            int revert = 0;
            XGetInputFocus(display, &focus, &revert);
            return Within(display, focus, window);
        },
        30s))
        << "the first start's window never took the keyboard";

    // A window of the test's own in front of the program's.
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    const Window cover = XCreateWindow(display, DefaultRootWindow(display), 0, 0, 200, 200, 0, CopyFromParent,
                                       InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
    XMapRaised(display, cover);
    XSync(display, False);
    ASSERT_GT(StackPlace(display, cover), StackPlace(display, window));

    // Started as a launcher starts it, with a startup notification id.
    const std::string startupId = "essai-" + std::to_string(getpid()) + "_TIME4242";
    ProgramRun second({}, ProgramRun::Output::kCaptured, {"DESKTOP_STARTUP_ID=" + startupId});
    const pid_t secondPid = second.Pid();
    const auto started = std::chrono::steady_clock::now();
    const int status = second.WaitForEnd(30s);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(status, 0) << second.Err();
    // Within the first's answer limit (five seconds), starting included.
    EXPECT_LT(took, 10s);
    EXPECT_EQ(second.Out(), "");
    EXPECT_EQ(second.Err(), "") << "the second start said something (did GTK start?)";

    // The first's window comes forward, and tells the launcher the start is
    // done.
    EXPECT_TRUE(watchDisplay.WaitUntil([&] { return StackPlace(display, window) > StackPlace(display, cover); }, 20s))
        << "the first start's window did not come forward";
    EXPECT_TRUE(watchDisplay.WaitUntil(
        [&] {
            for (const std::string& message : watchDisplay.StartupMessages())
                if (message.rfind("remove:", 0) == 0 && message.find("ID=\"" + startupId + "\"") != std::string::npos)
                    return true;
            return false;
        },
        20s))
        << "the launcher never heard that the start is done";
    const auto& mapped = watchDisplay.MappedPids();
    EXPECT_EQ(std::count(mapped.begin(), mapped.end(), long(secondPid)), 0) << "the second start opened a window";
    EXPECT_TRUE(first.Running());
    EXPECT_EQ(watchBus.OwnerPid(), first.Pid()) << "the first start is no longer the one";

    XDestroyWindow(display, cover);
}
