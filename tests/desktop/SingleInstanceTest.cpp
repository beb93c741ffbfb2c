// One copy per session, on the session bus the suite runs under
// (dbus-run-session): other starts are separate processes
// (tests/desktop/InstanceHolder.cpp), since the bus tells copies apart by
// their connections and GDBus's thread does not survive a fork.
#include "desktop/SingleInstance.h"

#include <gio/gio.h>
#include <glib-unix.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

// Checks the roles a start can get on the session bus: first, second, unanswered or alone. The
// test process plays one side with a SingleInstance, and a Holder child process or an
// ApplicationClient connection plays the other. Both helpers wait through RunUntil, which turns
// the default main context, so a SingleInstance living in this process can answer while the test
// waits. The tests claim the same bus name, so one must have let go of it before the next begins.
// Where a Holder is to be first, its "first" line is read before the rival is built, which fixes
// who wins.
extern char** environ;

using Role = SingleInstance::Role;
using namespace std::chrono_literals;

namespace {

// Runs the default main context until `done`, or false once `seconds` have
// passed; it sleeps in the context's own wait, woken by what it waits for.
bool RunUntil(const std::function<bool()>& done, double seconds = 30)
{
    bool timeUp = false;
    // Besides setting the limit, the timer wakes the blocking iteration below, which could
    // otherwise sleep for good when no other event comes.
    const guint timer = g_timeout_add(guint(seconds * 1000), [](gpointer up) {
        *static_cast<bool*>(up) = true;
        return gboolean(G_SOURCE_REMOVE);
    }, &timeUp);
    while (!done() && !timeUp)
        g_main_context_iteration(nullptr, TRUE);
    // A timer that fired has already removed itself. One that has not must go now, since it points
    // at a local variable.
    if (!timeUp)
        g_source_remove(timer);
    // Asked once more, so a condition met in the same turn as the timeout still counts as success.
    return done();
}

// Another start of a program, which claims the instance and says what came
// of it, line by line (see InstanceHolder.cpp).
class Holder
{
public:
    explicit Holder(std::vector<std::string> options = {}, std::vector<std::string> environment = {})
    {
        // Everything the child needs is made before the fork.
        std::vector<std::string> arguments{SONVYR_INSTANCE_HOLDER};
        arguments.insert(arguments.end(), options.begin(), options.end());
        // The inherited environment is copied without the two launch variables, so the child sees
        // them only when the caller passes them in.
        for (char** variable = environ; *variable; ++variable) {
            const std::string entry = *variable;
            if (entry.rfind("DESKTOP_STARTUP_ID=", 0) != 0 && entry.rfind("XDG_ACTIVATION_TOKEN=", 0) != 0)
                environment.push_back(entry);
        }
        std::vector<char*> argv, envp;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        for (std::string& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        int input[2], output[2];
        // Close-on-exec keeps the spare pipe ends out of this child and of other ones. A child
        // holding the write end of its own input would never see that input end. The copies dup2
        // makes on 0 and 1 do not carry the flag.
        if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "no pipes";
            return;
        }
        m_pid = fork();
        if (m_pid == 0) {
            dup2(input[0], 0);
            dup2(output[1], 1);
            execve(argv[0], argv.data(), envp.data());
            // Reached only when execve fails. _exit skips the exit handlers and stdio buffers
            // copied from the test process, and Finish then reports status 127.
            _exit(127);
        }
        close(input[0]);
        // While the parent kept this write end open, the end of the child's output would never
        // show.
        close(output[1]);
        m_input = input[1];
        m_output = output[0];
        g_unix_set_fd_nonblocking(m_output, TRUE, nullptr);
        // The watch holds a bare pointer to this object, which is why a Holder cannot be copied
        // and why the destructor removes the watch first.
        m_watch = g_unix_fd_add(m_output, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), OnOutput, this);
    }
    ~Holder()
    {
        if (m_watch)
            g_source_remove(m_watch);
        EndInput();
        if (m_output >= 0)
            close(m_output);
        // Kills a child that Finish has not dealt with, such as one that never answers. SIGKILL
        // cannot be ignored, so the wait ends, and after Finish the pid is -1 and nothing is
        // signalled.
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    // Its next line, the main context running meanwhile; "" when it ended
    // or said nothing for `seconds`.
    std::string ReadLine(double seconds = 30)
    {
        // Lines already buffered are still handed out after the child has ended. With
        // "first\nactivate \n" held, one call returns "first" and the next "activate ".
        RunUntil([&] { return m_text.find('\n') != std::string::npos || m_ended; }, seconds);
        const size_t end = m_text.find('\n');
        if (end == std::string::npos)
            return {};
        std::string line = m_text.substr(0, end);
        m_text.erase(0, end + 1);
        return line;
    }

    // Its input closed: a first ends. Returns what else it said, and how
    // it ended (its exit status, or -1).
    std::vector<std::string> Finish(int* status)
    {
        EndInput();
        std::vector<std::string> lines;
        // Each round may wait the full default time. An empty line from the child would stop the
        // loop just as its end does.
        for (std::string line = ReadLine(); !line.empty(); line = ReadLine())
            lines.push_back(line);
        *status = -1;
        int raw = 0;
        // Waits only once the output has ended, so a child that keeps it open cannot block the
        // test here. Death by a signal leaves the status at -1.
        if (m_ended && waitpid(m_pid, &raw, 0) == m_pid && WIFEXITED(raw))
            *status = WEXITSTATUS(raw);
        m_pid = -1;
        return lines;
    }

    void EndInput()
    {
        if (m_input >= 0)
            close(m_input);
        m_input = -1;
    }

private:
    static gboolean OnOutput(gint fd, GIOCondition, gpointer data)
    {
        auto* holder = static_cast<Holder*>(data);
        char buffer[256];
        // Takes at most 256 bytes a turn. The watch fires again while more remain, so 600 bytes
        // need three reads, and a fourth returning 0 marks the end.
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            holder->m_text.append(buffer, size_t(got));
            return G_SOURCE_CONTINUE;
        }
        if (got < 0 && errno == EAGAIN)
            return G_SOURCE_CONTINUE;
        holder->m_ended = true;
        // Returning G_SOURCE_REMOVE destroys the source, so its id is cleared to keep the
        // destructor from removing it twice.
        holder->m_watch = 0;
        return G_SOURCE_REMOVE;
    }

    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
    guint m_watch = 0;
    std::string m_text;
    bool m_ended = false;
};

// A client of the first copy's object, on a connection of its own.
class ApplicationClient
{
public:
    ApplicationClient()
    {
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        // g_bus_get_sync would return the connection shared by the whole process. This one gets
        // its own unique name, so the bus sees a separate client.
        m_connection = g_dbus_connection_new_for_address_sync(
            address,
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        g_free(address);
        EXPECT_TRUE(m_connection) << "no session bus (run under dbus-run-session)";
    }
    ~ApplicationClient()
    {
        if (m_connection) {
            g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
            g_object_unref(m_connection);
        }
    }

    // Calls a method of org.freedesktop.Application, the main context
    // running meanwhile; the D-Bus error's name, empty on success.
    std::string Call(const char* method, GVariant* parameters)
    {
        struct Pending
        {
            bool done = false;
            std::string error;
        } pending;
        const InstanceNames names = ProgramInstanceNames();
        // Asynchronous because the first copy may live in this very process, where a blocking call
        // would stop the main context. The 10 second limit is shorter than RunUntil's 30, so the
        // callback normally comes while `pending` still exists.
        g_dbus_connection_call(
            m_connection, names.busName.c_str(), names.objectPath.c_str(), "org.freedesktop.Application", method,
            parameters, G_VARIANT_TYPE_UNIT, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* p = static_cast<Pending*>(data);
                GError* error = nullptr;
                if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error))
                    g_variant_unref(reply);
                if (error) {
                    gchar* name = g_dbus_error_get_remote_error(error);
                    // Errors without a D-Bus name, such as a local timeout, give their message
                    // instead, so they are not mistaken for the empty string of success.
                    p->error = name ? name : error->message;
                    g_free(name);
                    g_error_free(error);
                }
                p->done = true;
            },
            &pending);
        EXPECT_TRUE(RunUntil([&] { return pending.done; })) << method << " got no answer";
        return pending.error;
    }

private:
    GDBusConnection* m_connection = nullptr;
};

// Without a key the result is an empty dictionary, still typed a{sv}. The reference is floating
// and is taken over by the "@a{sv}" it is passed to.
GVariant* PlatformData(const char* key = nullptr, const char* value = nullptr)
{
    GVariantBuilder data;
    g_variant_builder_init(&data, G_VARIANT_TYPE_VARDICT);
    if (key)
        g_variant_builder_add(&data, "{sv}", key, g_variant_new_string(value));
    return g_variant_builder_end(&data);
}

}  // namespace

TEST(SingleInstance, ASecondStartHandsOverToTheFirstWhichHearsOneActivate)
{
    Holder first;
    ASSERT_EQ(first.ReadLine(), "first");
    {
        SingleInstance second;
        EXPECT_EQ(second.GetRole(), Role::kSecond);
    }
    int status = 0;
    // Comparing the whole list proves there was exactly one activation. Finish also reaps the
    // process, so the name is free before the next claim.
    EXPECT_EQ(first.Finish(&status), std::vector<std::string>{"activate "});
    EXPECT_EQ(status, 0);

    // The first gone, the next start is first; it lets go of the name as
    // it goes, so the one after is first too.
    {
        SingleInstance next;
        EXPECT_EQ(next.GetRole(), Role::kFirst);
    }
    Holder after;
    EXPECT_EQ(after.ReadLine(), "first");
}

TEST(SingleInstance, TheFirstHearsHowTheLaterStartWasLaunched)
{
    SingleInstance first;
    ASSERT_EQ(first.GetRole(), Role::kFirst);
    std::vector<std::string> heard;
    first.OnActivate([&](const std::string& startupId) {
        heard.push_back(startupId);
        return true;
    });
    // Each row pairs the launch variables with the id the first should hear. With both set, the
    // activation token wins: "jeton-8", not "lanceur-43_TIME99".
    const struct {
        std::vector<std::string> environment;
        const char* startupId;
    } cases[] = {
        {{}, ""},
        {{"DESKTOP_STARTUP_ID=lanceur-42_TIME1234"}, "lanceur-42_TIME1234"},
        {{"XDG_ACTIVATION_TOKEN=jeton-7"}, "jeton-7"},
        {{"DESKTOP_STARTUP_ID=lanceur-43_TIME99", "XDG_ACTIVATION_TOKEN=jeton-8"}, "jeton-8"},  // Wayland's first
    };
    for (const auto& c : cases) {
        heard.clear();
        Holder later({}, c.environment);
        // Waiting for this line also runs the main context here, which lets the first answer the
        // later start.
        EXPECT_EQ(later.ReadLine(), "second") << c.startupId;
        int status = -1;
        EXPECT_TRUE(later.Finish(&status).empty());
        EXPECT_EQ(status, 0);
        EXPECT_EQ(heard, std::vector<std::string>{c.startupId});
    }
}

TEST(SingleInstance, TheFirstOpensNothingAndSaysWhenItIsClosing)
{
    SingleInstance first;
    ASSERT_EQ(first.GetRole(), Role::kFirst);
    bool windowThere = true;
    int activations = 0;
    first.OnActivate([&](const std::string&) {
        ++activations;
        return windowThere;
    });
    ApplicationClient client;
    const char* uris[] = {"file:///tmp/chanson.mp3", nullptr};
    EXPECT_EQ(client.Call("Open", g_variant_new("(^as@a{sv})", uris, PlatformData())),
              "org.freedesktop.DBus.Error.NotSupported");
    // An empty array has no element to take a type from, so the type is given explicitly.
    GVariant* noParameter[] = {nullptr};
    EXPECT_EQ(client.Call("ActivateAction", g_variant_new("(s@av@a{sv})", "quit",
                                                          g_variant_new_array(G_VARIANT_TYPE_VARIANT, noParameter, 0),
                                                          PlatformData())),
              "org.freedesktop.DBus.Error.NotSupported");
    EXPECT_EQ(client.Call("Activate", g_variant_new("(s)", "wrong")), "org.freedesktop.DBus.Error.InvalidArgs");
    // Neither the unsupported methods nor the Activate with a wrong signature may reach the
    // callback.
    EXPECT_EQ(activations, 0);

    EXPECT_EQ(client.Call("Activate", g_variant_new("(@a{sv})", PlatformData("desktop-startup-id", "x"))), "");
    // The callback captured this flag by reference, so the next Activate is refused. Refused or
    // not, both valid calls count, hence two activations.
    windowThere = false;
    EXPECT_EQ(client.Call("Activate", g_variant_new("(@a{sv})", PlatformData())),
              "org.wxsonvyr.Player.Error.Closing");
    EXPECT_EQ(activations, 2);
}

TEST(SingleInstance, AStartWhileTheFirstClosesWaitsForItAndTakesItsPlace)
{
    Holder closing({"--closing"});
    ASSERT_EQ(closing.ReadLine(), "first");
    SingleInstance next;
    // The role is settled while the holder's input is still open, so the takeover does not depend
    // on Finish closing it.
    EXPECT_EQ(next.GetRole(), Role::kFirst);
    int status = -1;
    EXPECT_EQ(closing.Finish(&status), std::vector<std::string>{"activate "});
    EXPECT_EQ(status, 0);
}

TEST(SingleInstance, AFirstStillOnItsWayToItsMainLoopAnswersOnceThere)
{
    Holder late({"--late"});
    ASSERT_EQ(late.ReadLine(), "first");
    ASSERT_EQ(late.ReadLine(), "late");  // watching the bus, not running its loop
    SingleInstance second;
    EXPECT_EQ(second.GetRole(), Role::kSecond);
    int status = -1;
    EXPECT_EQ(late.Finish(&status), std::vector<std::string>{"activate "});
    EXPECT_EQ(status, 0);
}

TEST(SingleInstance, AFirstThatNeverAnswersLeavesTheLaterStartUnansweredInTime)
{
    Holder deaf({"--deaf"});
    ASSERT_EQ(deaf.ReadLine(), "first");
    const auto start = std::chrono::steady_clock::now();
    // The constructor does the waiting, so timing it measures the limit. The lower bound shows the
    // full 300 ms were given to the first, and the upper one leaves room for a slow machine.
    SingleInstance second(ProgramInstanceNames(), 300ms);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(second.GetRole(), Role::kUnanswered);
    EXPECT_GE(waited, 300ms);
    EXPECT_LT(waited, 10s);
}

TEST(SingleInstance, WithoutASessionBusTheStartRunsAlone)
{
    // In fresh processes: the environment is changed for the claim.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The null entry unsets the address. XDG_RUNTIME_DIR is redirected as well, because GLib would
    // otherwise fall back to the bus socket in that directory.
    const char* const addresses[] = {nullptr, "unix:path=/nonexistent/bus"};
    for (const char* address : addresses) {
        // The "threadsafe" style runs the binary anew for the child, so no bus connection or GDBus
        // thread from earlier tests is carried over. The pattern "^$" also demands that nothing is
        // written to stderr.
        EXPECT_EXIT(
            {
                if (address)
                    setenv("DBUS_SESSION_BUS_ADDRESS", address, 1);
                else
                    unsetenv("DBUS_SESSION_BUS_ADDRESS");
                setenv("XDG_RUNTIME_DIR", "/nonexistent", 1);
                SingleInstance alone;
                std::exit(alone.GetRole() == Role::kAlone ? 0 : 1);
            },
            testing::ExitedWithCode(0), "^$")
            << (address ? address : "no address");
    }
}
