/*
 * Checks the player's remote control over D-Bus from both ends. MprisTestClient calls methods and
 * reads properties on the session bus, MprisService answers, and RecordingControls stands for the
 * player, holding the state the service reads and listing the calls it receives. Signals travel
 * back to the client, so the tests wait for them with PumpUntil or PumpFor. The last tests take
 * away the name, the bus address or the bus itself, the bus cases in processes of their own.
 */
#include "desktop/MprisService.h"
#include "support/MprisTestClient.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <signal.h>
#include <sys/wait.h>
#include <memory>

using mpris::PlaybackStatus;
using mpris::PlayerState;

namespace {

// Records what the bus asked of the player; its state is the test's to set.
class RecordingControls : public mpris::PlayerControls
{
public:
    PlayerState state;
    // Kept out of PlayerState, so a song that merely plays on makes no difference between two
    // states compared by ChangedProperties.
    std::int64_t positionUs = 0;
    // In order of arrival, with the argument where there is one; tests compare the whole list, so
    // an extra or repeated call fails them too.
    std::vector<std::string> calls;

    // Hands out a copy of the current state, so a test changes what the service sees next just by
    // writing to the field.
    PlayerState State() const override { return state; }
    std::int64_t PositionUs() const override { return positionUs; }
    void Raise() override { calls.push_back("Raise"); }
    void Quit() override { calls.push_back("Quit"); }
    void PlayPause() override { calls.push_back("PlayPause"); }
    void Play() override { calls.push_back("Play"); }
    void Pause() override { calls.push_back("Pause"); }
    void Stop() override { calls.push_back("Stop"); }
    void Next() override { calls.push_back("Next"); }
    void Previous() override { calls.push_back("Previous"); }
    // Moves the position at once, as the next relative seek is counted from it.
    void SeekTo(std::int64_t us) override
    {
        calls.push_back("SeekTo " + std::to_string(us));
        positionUs = us;
    }
    // std::to_string writes six decimals, so 1.0 is recorded as "SetVolume 1.000000". The value is
    // also stored, so that the state really differs afterwards.
    void SetVolume(double volume) override
    {
        calls.push_back("SetVolume " + std::to_string(volume));
        state.volume = volume;
    }
};

// A stopped song of 205.5 s with everything allowed; tests start here and take away what they
// need. The title's accents and ampersand show whether text crosses the bus unchanged.
PlayerState SongLoaded()
{
    PlayerState state;
    state.status = PlaybackStatus::Stopped;
    state.track = 0x1234;
    state.title = "Café & crème";
    state.lengthUs = 205500000;
    // 255.0 keeps this from being an integer division, which would give 0.
    state.volume = 127 / 255.0;
    state.canGoNext = state.canGoPrevious = true;
    state.canPlay = state.canPause = state.canSeek = true;
    return state;
}

// In order: the end of the bus name, the Identity and the DesktopEntry, as the tests below read
// them back.
const mpris::Names kNames{"wxsonvyrtest", "wxSonvyr Player", "org.wxsonvyr.Player"};
// Has to end in the first of kNames, or the client would call a name the service does not ask for.
const char* const kBusName = "org.mpris.MediaPlayer2.wxsonvyrtest";

// A service on the session bus and a client of it.
class MprisServiceTest : public testing::Test
{
protected:
    // The order matters: the state is set before the service can read it, and the client comes
    // last because it addresses the name the service must own by then. A fatal failure here makes
    // GoogleTest skip the test's body, so no test runs with a null client.
    void SetUp() override
    {
        controls.state = SongLoaded();
        service = std::make_unique<mpris::MprisService>(controls, kNames);
        ASSERT_TRUE(PumpUntil([&] { return !service->OwnedName().empty(); })) << "no bus name";
        // A service that found the name taken would own one with an instance suffix, and the
        // client would be talking to somebody else.
        ASSERT_EQ(service->OwnedName(), kBusName);
        client = std::make_unique<MprisTestClient>(kBusName);
    }
    // The service goes while the controls it was given still exist.
    void TearDown() override
    {
        client.reset();
        service.reset();
        PumpFor(0.05);  // lets GLib drop what it held for the service
    }

    std::string GetString(const std::string& name, const std::string& interface = "org.mpris.MediaPlayer2.Player")
    {
        GVariant* value = client->Get(name, interface);
        // A missing value or one of another type reads as "?", which fails the comparison instead
        // of crashing. The text is copied because GLib's pointer is good only as long as the
        // variant.
        std::string text = value && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)
                               ? g_variant_get_string(value, nullptr) : "?";
        if (value)
            g_variant_unref(value);
        return text;
    }
    bool GetBool(const std::string& name, const std::string& interface = "org.mpris.MediaPlayer2.Player")
    {
        GVariant* value = client->Get(name, interface);
        // A property that cannot be read counts as false, so a true result also proves that it was
        // there.
        const bool result = value && g_variant_get_boolean(value);
        if (value)
            g_variant_unref(value);
        return result;
    }

    // Declared before the service so that it is destroyed after it, even without TearDown.
    RecordingControls controls;
    std::unique_ptr<mpris::MprisService> service;
    std::unique_ptr<MprisTestClient> client;
};

}  // namespace

TEST(MprisPlayerState, ChangedPropertiesNamesWhatDiffers)
{
    const PlayerState base = SongLoaded();
    const struct {
        void (*change)(PlayerState&);
        // Compared as a list, so the order of the names counts as well.
        std::vector<std::string> names;
    } cases[] = {
        {[](PlayerState&) {}, {}},
        {[](PlayerState& s) { s.status = PlaybackStatus::Playing; }, {"PlaybackStatus"}},
        {[](PlayerState& s) { s.track = 7; }, {"Metadata"}},
        {[](PlayerState& s) { s.title = "Autre"; }, {"Metadata"}},
        {[](PlayerState& s) { s.lengthUs = 1; }, {"Metadata"}},
        {[](PlayerState& s) { s.volume = 1.0; }, {"Volume"}},
        {[](PlayerState& s) { s.canGoNext = false; s.canGoPrevious = false; }, {"CanGoNext", "CanGoPrevious"}},
        {[](PlayerState& s) { s.canPlay = false; s.canPause = false; s.canSeek = false; },
         {"CanPlay", "CanPause", "CanSeek"}},
    };
    for (const auto& c : cases) {
        PlayerState after = base;
        c.change(after);
        // Track, title and length are all told as "Metadata", while each permission has a name of
        // its own: losing both canGoNext and canGoPrevious gives two names.
        EXPECT_EQ(mpris::ChangedProperties(base, after), c.names);
    }
}

TEST(MprisPlayerState, TrackPathsAreObjectPaths)
{
    EXPECT_EQ(mpris::TrackObjectPath(0), "/org/mpris/MediaPlayer2/TrackList/NoTrack");
    // The last value is the largest possible, so track + 1 wraps to 0 and its path is also checked
    // against the one for no track.
    for (std::uintptr_t track : {std::uintptr_t(1), std::uintptr_t(0x7f00deadbeef), ~std::uintptr_t(0)}) {
        EXPECT_TRUE(g_variant_is_object_path(mpris::TrackObjectPath(track).c_str())) << track;
        EXPECT_NE(mpris::TrackObjectPath(track), mpris::TrackObjectPath(track + 1));
    }
}

TEST_F(MprisServiceTest, RootInterfaceNamesTheProgramAndRaisesAndQuits)
{
    const char* root = "org.mpris.MediaPlayer2";
    EXPECT_EQ(GetString("Identity", root), "wxSonvyr Player");
    EXPECT_EQ(GetString("DesktopEntry", root), "org.wxsonvyr.Player");
    EXPECT_TRUE(GetBool("CanQuit", root));
    EXPECT_TRUE(GetBool("CanRaise", root));
    EXPECT_FALSE(GetBool("HasTrackList", root));
    // Both calls name the root interface, and the record is read straight after them without a
    // wait, so each call has to reach the player before Call returns.
    client->Call("Raise", nullptr, nullptr, root);
    client->Call("Quit", nullptr, nullptr, root);
    EXPECT_EQ(controls.calls, (std::vector<std::string>{"Raise", "Quit"}));
}

TEST_F(MprisServiceTest, PropertiesShowThePlayer)
{
    controls.positionUs = 12345678;
    EXPECT_EQ(GetString("PlaybackStatus"), "Stopped");
    for (auto status : {PlaybackStatus::Playing, PlaybackStatus::Paused}) {
        // No Refresh comes between the change and the read: a Get has to answer from the controls
        // as they are now, not from a remembered state.
        controls.state.status = status;
        EXPECT_EQ(GetString("PlaybackStatus"), status == PlaybackStatus::Playing ? "Playing" : "Paused");
    }
    GVariant* position = client->Get("Position");
    ASSERT_TRUE(position);
    EXPECT_EQ(g_variant_get_int64(position), 12345678);
    g_variant_unref(position);
    GVariant* volume = client->Get("Volume");
    ASSERT_TRUE(volume);
    EXPECT_DOUBLE_EQ(g_variant_get_double(volume), 127 / 255.0);
    g_variant_unref(volume);
    for (const char* name : {"CanGoNext", "CanGoPrevious", "CanPlay", "CanPause", "CanSeek", "CanControl"})
        EXPECT_TRUE(GetBool(name)) << name;
    controls.state.canGoNext = controls.state.canSeek = false;
    EXPECT_FALSE(GetBool("CanGoNext"));
    EXPECT_FALSE(GetBool("CanSeek"));

    GVariant* metadata = client->Get("Metadata");
    ASSERT_TRUE(metadata);
    GVariantDict dict;
    g_variant_dict_init(&dict, metadata);
    const gchar* track = nullptr;
    const gchar* title = nullptr;
    gint64 length = 0;
    // "&o" and "&s" lend pointers into the dictionary's values instead of copying them, so the
    // comparisons come before the clear and the unref. "x" writes 64 bits, hence gint64.
    EXPECT_TRUE(g_variant_dict_lookup(&dict, "mpris:trackid", "&o", &track));
    EXPECT_TRUE(g_variant_dict_lookup(&dict, "xesam:title", "&s", &title));
    EXPECT_TRUE(g_variant_dict_lookup(&dict, "mpris:length", "x", &length));
    EXPECT_STREQ(track, mpris::TrackObjectPath(0x1234).c_str());
    EXPECT_STREQ(title, "Café & crème");
    EXPECT_EQ(length, 205500000);
    g_variant_dict_clear(&dict);
    g_variant_unref(metadata);

    controls.state = PlayerState();  // nothing loaded
    metadata = client->Get("Metadata");
    ASSERT_TRUE(metadata);
    // The same dictionary is set up again, which is allowed since it was cleared; each init needs
    // its own clear. With nothing loaded a track id is still sent, but the title's key is left out
    // rather than sent empty.
    g_variant_dict_init(&dict, metadata);
    EXPECT_TRUE(g_variant_dict_lookup(&dict, "mpris:trackid", "&o", &track));
    EXPECT_STREQ(track, "/org/mpris/MediaPlayer2/TrackList/NoTrack");
    EXPECT_FALSE(g_variant_dict_contains(&dict, "xesam:title"));
    g_variant_dict_clear(&dict);
    g_variant_unref(metadata);
}

TEST_F(MprisServiceTest, EachMethodReachesThePlayerOnlyWhenItCan)
{
    const struct {
        const char* method;
        // Applied to a fresh SongLoaded, so an empty function means stopped with everything
        // allowed.
        void (*state)(PlayerState&);
        const char* expected;  // the call the player gets, or "" for none
    } cases[] = {
        {"Play", [](PlayerState&) {}, "Play"},
        {"Play", [](PlayerState& s) { s.status = PlaybackStatus::Paused; }, "Play"},
        {"Play", [](PlayerState& s) { s.status = PlaybackStatus::Playing; }, ""},
        {"Play", [](PlayerState& s) { s.canPlay = false; }, ""},
        {"Pause", [](PlayerState& s) { s.status = PlaybackStatus::Playing; }, "Pause"},
        {"Pause", [](PlayerState& s) { s.status = PlaybackStatus::Paused; }, ""},
        {"Pause", [](PlayerState&) {}, ""},
        {"PlayPause", [](PlayerState&) {}, "PlayPause"},
        {"PlayPause", [](PlayerState& s) { s.status = PlaybackStatus::Playing; }, "PlayPause"},
        {"Stop", [](PlayerState& s) { s.status = PlaybackStatus::Playing; }, "Stop"},
        {"Next", [](PlayerState&) {}, "Next"},
        {"Next", [](PlayerState& s) { s.canGoNext = false; }, ""},
        {"Previous", [](PlayerState&) {}, "Previous"},
        {"Previous", [](PlayerState& s) { s.canGoPrevious = false; }, ""},
    };
    for (const auto& c : cases) {
        controls.state = SongLoaded();
        c.state(controls.state);
        controls.calls.clear();
        // The state changed just above without a Refresh, so the service has to decide by what the
        // controls say at the time of the call. Play while playing and Pause while paused or
        // stopped go no further.
        client->Call(c.method);
        const std::vector<std::string> expected =
            *c.expected ? std::vector<std::string>{c.expected} : std::vector<std::string>{};
        // An empty expected string gives an empty list, so a call that should have been dropped
        // shows up as an extra entry.
        EXPECT_EQ(controls.calls, expected) << c.method;
    }
}

TEST_F(MprisServiceTest, RefusalsAreErrors)
{
    MprisTestClient::Reply open;
    client->Call("OpenUri", g_variant_new("(s)", "file:///tmp/song.mp3"), &open);
    EXPECT_EQ(open.error, "org.freedesktop.DBus.Error.NotSupported");

    controls.state = PlayerState();  // nothing to play
    MprisTestClient::Reply playPause;
    client->Call("PlayPause", nullptr, &playPause);
    // Any error will do here, whereas OpenUri has to give the exact name. Set returns the error's
    // name as well, and an empty string on success.
    EXPECT_NE(playPause.error, "");
    EXPECT_NE(client->Set("Position", g_variant_new_int64(5)), "");
    EXPECT_TRUE(controls.calls.empty());
}

TEST_F(MprisServiceTest, SeekAndSetPositionMoveWithinTheSongAndSaySo)
{
    // From 10 s, +5 s gives 15 s; -60 s would give -45 s and is held at 0. SetPosition then goes
    // to 200 s, but is ignored for another track or for 205500001, one microsecond past the
    // length. The last seek would reach 210 s, beyond 205.5 s, and becomes Next.
    controls.positionUs = 10000000;
    client->Call("Seek", g_variant_new("(x)", gint64(5000000)));
    client->Call("Seek", g_variant_new("(x)", gint64(-60000000)));  // before the start: the start
    const std::string track = mpris::TrackObjectPath(0x1234);
    client->Call("SetPosition", g_variant_new("(ox)", track.c_str(), gint64(200000000)));
    client->Call("SetPosition", g_variant_new("(ox)", "/org/wxsonvyr/Player/Track/t1", gint64(1)));  // another song
    client->Call("SetPosition", g_variant_new("(ox)", track.c_str(), gint64(205500001)));  // past the end
    client->Call("Seek", g_variant_new("(x)", gint64(10000000)));  // past the end: the next song
    EXPECT_EQ(controls.calls,
              (std::vector<std::string>{"SeekTo 15000000", "SeekTo 0", "SeekTo 200000000", "Next"}));
    // The signals come separately from the replies, so they are waited for. Only the three real
    // moves are told: the ignored requests and the Next give none.
    EXPECT_TRUE(PumpUntil([&] { return client->Seeks().size() == 3; }));
    EXPECT_EQ(client->Seeks(), (std::vector<gint64>{15000000, 0, 200000000}));

    controls.calls.clear();
    controls.state.canSeek = false;
    client->Call("Seek", g_variant_new("(x)", gint64(1000000)));
    client->Call("SetPosition", g_variant_new("(ox)", track.c_str(), gint64(1)));
    EXPECT_TRUE(controls.calls.empty());
}

TEST_F(MprisServiceTest, ChangesAreSignalledOnceAndOnlyWhenTheyHappen)
{
    service->Refresh();
    // That nothing is sent can only be shown by giving a signal time to arrive.
    PumpFor(0.2);
    EXPECT_TRUE(client->Changes().empty()) << "nothing changed";

    // Two fields change and Refresh runs twice, yet a single signal naming both has to come.
    controls.state.status = PlaybackStatus::Playing;
    controls.state.title = "Autre";
    service->Refresh();
    service->Refresh();
    ASSERT_TRUE(PumpUntil([&] { return !client->Changes().empty(); }));
    // Waits on after the first signal, so that a second one would be there to be counted.
    PumpFor(0.2);
    ASSERT_EQ(client->Changes().size(), 1u);
    EXPECT_EQ(client->Changes()[0].interface, "org.mpris.MediaPlayer2.Player");
    EXPECT_EQ(client->ChangedNames(), (std::vector<std::string>{"PlaybackStatus", "Metadata"}));
    const gchar* status = nullptr;
    EXPECT_TRUE(g_variant_lookup(client->Changes()[0].values, "PlaybackStatus", "&s", &status));
    EXPECT_STREQ(status, "Playing");

    // A change made through the bus is told at once.
    client->Forget();
    // 1.5 is over the top of the range and has to reach the player as 1.0. The test calls no
    // Refresh afterwards, so the signal has to follow from the Set itself.
    EXPECT_EQ(client->Set("Volume", g_variant_new_double(1.5)), "");
    EXPECT_EQ(controls.calls.back(), "SetVolume 1.000000");
    ASSERT_TRUE(PumpUntil([&] { return !client->Changes().empty(); }));
    EXPECT_EQ(client->ChangedNames(), (std::vector<std::string>{"Volume"}));
}

TEST(MprisServiceCopies, ASecondCopyOfTheProgramTakesAnInstanceName)
{
    // The other copy: another connection that holds the name.
    MprisTestClient other(kBusName);
    // Held before the service starts, so that the service finds it taken when it asks.
    ASSERT_EQ(other.RequestName(kBusName), 1u);  // primary owner
    RecordingControls controls;
    mpris::MprisService service(controls, kNames);
    ASSERT_TRUE(PumpUntil([&] { return !service.OwnedName().empty(); }));
    // For process 4321 the name ends in "wxsonvyrtest.instance4321".
    EXPECT_EQ(service.OwnedName(), std::string(kBusName) + ".instance" + std::to_string(getpid()));
}

TEST(MprisServiceNoBus, WithoutASessionBusTheProgramGoesOnSilently)
{
    // In fresh processes: the bus connection GLib shares cannot be undone.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // First no address at all, then one that leads to no socket.
    const char* const addresses[] = {nullptr, "unix:path=/nonexistent/bus"};
    for (const char* address : addresses) {
        // XDG_RUNTIME_DIR is moved as well, since GLib looks for a bus there when no address is
        // set. Exit code 2 means a name was gained without a bus. "^$" demands an empty error
        // output, so a single GLib warning fails the test. The inner block destroys the service
        // before the last PumpFor, which covers its ending too.
        EXPECT_EXIT(
            {
                if (address)
                    setenv("DBUS_SESSION_BUS_ADDRESS", address, 1);
                else
                    unsetenv("DBUS_SESSION_BUS_ADDRESS");
                setenv("XDG_RUNTIME_DIR", "/nonexistent", 1);
                RecordingControls controls;
                {
                    mpris::MprisService service(controls, kNames);
                    PumpFor(0.5);
                    controls.state.status = PlaybackStatus::Playing;
                    service.Refresh();
                    service.NotifySeeked(5);
                    if (!service.OwnedName().empty())
                        std::exit(2);
                }
                PumpFor(0.1);
                std::exit(0);
            },
            testing::ExitedWithCode(0), "^$")
            << (address ? address : "no address");
    }
}

TEST(MprisServiceNoBus, ThePlayerOutlivesItsSessionBus)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // "exec" makes the daemon take the place of popen's shell, so the printed pid is a child of
    // this process and waitpid can tell when it has ended. Code 3 means no bus came up, 4 that no
    // name was gained. By default GLib ends the process when a connection from g_bus_get loses its
    // bus; code 0 after a further Refresh shows that the player went on. The empty pattern accepts
    // any error output.
    EXPECT_EXIT(
        {
            // A bus of its own, ended under the player's feet.
            FILE* daemon = popen("exec dbus-daemon --session --nofork --print-address=1 --print-pid=1", "r");
            char address[512] = {0};
            int pid = 0;
            if (!daemon || !fgets(address, sizeof address, daemon) || fscanf(daemon, "%d", &pid) != 1)
                std::exit(3);
            address[strcspn(address, "\n")] = 0;
            setenv("DBUS_SESSION_BUS_ADDRESS", address, 1);
            RecordingControls controls;
            mpris::MprisService service(controls, kNames);
            if (!PumpUntil([&] { return !service.OwnedName().empty(); }))
                std::exit(4);
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            PumpFor(0.5);
            controls.state.status = PlaybackStatus::Playing;
            service.Refresh();
            PumpFor(0.2);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}
