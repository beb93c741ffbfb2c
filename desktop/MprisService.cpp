/*
 * Serves the player on the session bus through GDBus. GLib's callbacks reach a shared Link, which
 * asks PlayerControls for the state, acts on it and signals what changed. Claiming a name first
 * registers the two interfaces, then ends in OnNameAcquired or in OnNameLost, which falls back
 * once to a name with the process id. GLib's registrations hold the Link by shared pointers of
 * their own, so it can outlast the service; a null controls pointer then tells late callbacks to
 * leave the player alone. Nothing here locks, so the service belongs on the thread that runs the
 * main context.
 */
#include "desktop/MprisService.h"

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace mpris {

namespace {

const char* const kObjectPath = "/org/mpris/MediaPlayer2";
const char* const kRootInterface = "org.mpris.MediaPlayer2";
const char* const kPlayerInterface = "org.mpris.MediaPlayer2.Player";

// Register takes the interfaces by position, 0 for the root and 1 for the player, so their order
// matters. GDBus checks incoming calls against this text before the handlers run: names, argument
// types and whether a property may be written. A method or property added here also needs its
// branch in Call, Get or Set.
const char* const kIntrospection = R"(
<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="DesktopEntry" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg direction="in" name="Offset" type="x"/></method>
    <method name="SetPosition">
      <arg direction="in" name="TrackId" type="o"/>
      <arg direction="in" name="Position" type="x"/>
    </method>
    <method name="OpenUri"><arg direction="in" name="Uri" type="s"/></method>
    <signal name="Seeked"><arg name="Position" type="x"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Rate" type="d" access="readwrite"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="readwrite"/>
    <property name="Position" type="x" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>)";

// Stopped leaves the switch by its break, so the last return also covers a value outside the
// enumeration.
const char* StatusName(PlaybackStatus status)
{
    switch (status) {
    case PlaybackStatus::Playing:
        return "Playing";
    case PlaybackStatus::Paused:
        return "Paused";
    case PlaybackStatus::Stopped:
        break;
    }
    return "Stopped";
}

// D-Bus strings must be valid UTF-8. The check gets the length, so a zero byte inside the text
// counts as invalid too; the repair then puts replacement characters where the text is wrong and
// keeps the rest.
GVariant* Utf8String(const std::string& text)
{
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return g_variant_new_string(text.c_str());
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    // The variant copies the text, so the buffer can be freed right after.
    GVariant* value = g_variant_new_string(valid);
    g_free(valid);
    return value;
}

GVariant* Metadata(const PlayerState& state)
{
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    // The track id is present even without a song, as the NoTrack path; length and title are left
    // out then.
    g_variant_builder_add(&builder, "{sv}", "mpris:trackid",
                          g_variant_new_object_path(TrackObjectPath(state.track).c_str()));
    if (state.track != 0) {
        g_variant_builder_add(&builder, "{sv}", "mpris:length", g_variant_new_int64(state.lengthUs));
        g_variant_builder_add(&builder, "{sv}", "xesam:title", Utf8String(state.title));
    }
    return g_variant_builder_end(&builder);
}

GVariant* EmptyStrings()
{
    // Length 0 permits the null array. The result is an empty list, a real value, whereas a null
    // variant would be answered as an unknown property.
    return g_variant_new_strv(nullptr, 0);
}

// A player property from a state, or null for a name this side does not know.
GVariant* PlayerProperty(const std::string& name, const PlayerState& state, const PlayerControls& controls)
{
    if (name == "PlaybackStatus")
        return g_variant_new_string(StatusName(state.status));
    // With both limits at 1.0, clients can tell that the speed is fixed.
    if (name == "Rate" || name == "MinimumRate" || name == "MaximumRate")
        return g_variant_new_double(1.0);
    if (name == "Metadata")
        return Metadata(state);
    if (name == "Volume")
        return g_variant_new_double(state.volume);
    // Asked of the controls directly, since PlayerState carries no position.
    if (name == "Position")
        return g_variant_new_int64(controls.PositionUs());
    if (name == "CanGoNext")
        return g_variant_new_boolean(state.canGoNext);
    if (name == "CanGoPrevious")
        return g_variant_new_boolean(state.canGoPrevious);
    if (name == "CanPlay")
        return g_variant_new_boolean(state.canPlay);
    if (name == "CanPause")
        return g_variant_new_boolean(state.canPause);
    if (name == "CanSeek")
        return g_variant_new_boolean(state.canSeek);
    if (name == "CanControl")
        return g_variant_new_boolean(TRUE);
    // OnGetProperty turns null into an error, but SendChanges puts the result in its dictionary
    // unchecked, so each name ChangedProperties can return needs a branch above.
    return nullptr;
}

}  // namespace

// The state the GLib callbacks work on, kept apart from MprisService so that it lives until the
// last callback data is released. It has to be owned by a shared_ptr, because Own and Register
// call shared_from_this.
struct MprisService::Link : std::enable_shared_from_this<MprisService::Link>
{
    PlayerControls* controls = nullptr;  // null once the service is gone
    Names names;
    GDBusNodeInfo* node = nullptr;
    // A reference of our own, taken in Register; null before the bus is reached and after
    // Unregister.
    GDBusConnection* connection = nullptr;
    // Stays 0 when no name was ever asked for, which the destructor tests.
    guint ownerId = 0;
    // This id and the next are 0 when the registration failed; Unregister then skips them.
    guint rootRegistration = 0;
    guint playerRegistration = 0;
    // Set at the first loss, so that losing the second name too does not start another attempt.
    bool triedInstanceName = false;
    // The bus name held now, empty while there is none.
    std::string owned;
    PlayerState sent;  // as clients last heard it

    void Own(const std::string& name);
    void Register(GDBusConnection* bus);
    void Unregister();
    void Emit(const char* interface, const char* signal, GVariant* parameters);
    void SendChanges();

    void Call(const std::string& interface, const std::string& method, GVariant* parameters,
              GDBusMethodInvocation* invocation);
    void Seek(std::int64_t target);
    GVariant* Get(const std::string& interface, const std::string& name);
    bool Set(const std::string& interface, const std::string& name, GVariant* value);
};

namespace {

using LinkPtr = std::shared_ptr<MprisService::Link>;

// Each GLib registration holds its own reference to the link, dropped when
// GLib lets go of it.
gpointer Hold(const LinkPtr& link)
{
    // On the heap because GLib carries a single plain pointer. Each Hold must be paired with one
    // Release, which drops this share and destroys the link only if it was the last.
    return new LinkPtr(link);
}

void Release(gpointer data)
{
    delete static_cast<LinkPtr*>(data);
}

// The link lives as long as the callback's data does, but its controls may be gone. Callers get
// null then and must not touch the player.
MprisService::Link* Reach(gpointer data)
{
    MprisService::Link* link = static_cast<LinkPtr*>(data)->get();
    return link->controls ? link : nullptr;
}

// A D-Bus caller waits for its answer, so a closing player still replies, with an error. Otherwise
// Call takes over the duty to answer the invocation exactly once on each path.
void OnMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* method,
                  GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data)
{
    if (MprisService::Link* link = Reach(data))
        link->Call(interface, method, parameters, invocation);
    else
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                   "The player is closing");
}

GVariant* OnGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* name,
                        GError** error, gpointer data)
{
    MprisService::Link* link = Reach(data);
    // A closing player and an unknown name both give null here; GDBus needs the error set whenever
    // no value is returned.
    GVariant* value = link ? link->Get(interface, name) : nullptr;
    if (!value)
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", name);
    return value;
}

gboolean OnSetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* name,
                       GVariant* value, GError** error, gpointer data)
{
    MprisService::Link* link = Reach(data);
    if (link && link->Set(interface, name, value))
        return TRUE;
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_PROPERTY_READ_ONLY, "Property %s cannot be set", name);
    return FALSE;
}

const GDBusInterfaceVTable kVTable = {OnMethodCall, OnGetProperty, OnSetProperty, {nullptr}};

// GLib calls this before it asks for the name, so the objects are in place when clients see the
// name appear.
void OnBusAcquired(GDBusConnection* bus, const gchar*, gpointer data)
{
    if (MprisService::Link* link = Reach(data))
        link->Register(bus);
}

void OnNameAcquired(GDBusConnection*, const gchar* name, gpointer data)
{
    if (MprisService::Link* link = Reach(data))
        link->owned = name;
}

gboolean OnOwnInstanceName(gpointer data)
{
    if (MprisService::Link* link = Reach(data)) {
        // Giving up the old name drops its share of the link, but this idle source still holds its
        // own, so the pointer stays valid for Own, which replaces ownerId. Process 4321 gets a
        // name ending in ".instance4321".
        g_bus_unown_name(link->ownerId);
        link->Own("org.mpris.MediaPlayer2." + link->names.busSuffix + ".instance" + std::to_string(getpid()));
    }
    // Runs once; GLib then calls Release on the data.
    return G_SOURCE_REMOVE;
}

void OnNameLost(GDBusConnection* bus, const gchar*, gpointer data)
{
    MprisService::Link* link = Reach(data);
    if (!link)
        return;
    // Also reached when a name already held is taken away, so it must no longer be reported.
    link->owned.clear();
    // No bus at all: the program goes on without media controls, silently.
    if (!bus || link->triedInstanceName)
        return;
    // Another copy of the program has the name: take one of our own, once
    // GLib is done with this answer.
    link->triedInstanceName = true;
    // The idle source gets its own share because the service may be destroyed before it runs;
    // Reach then returns null and no name is claimed.
    g_idle_add_full(G_PRIORITY_DEFAULT, OnOwnInstanceName, Hold(link->shared_from_this()), Release);
}

}  // namespace

void MprisService::Link::Own(const std::string& name)
{
    // DO_NOT_QUEUE makes a taken name fail at once through OnNameLost instead of waiting for its
    // owner to leave, which is what lets the fallback start.
    ownerId = g_bus_own_name(G_BUS_TYPE_SESSION, name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, OnBusAcquired,
                             OnNameAcquired, OnNameLost, Hold(shared_from_this()), Release);
}

void MprisService::Link::Register(GDBusConnection* bus)
{
    if (connection)
        return;  // the second name comes on the same connection
    // Either registration may fail without stopping the other. The error is cleared in between
    // because GLib wants a null pointer at the start of each call.
    GError* error = nullptr;
    rootRegistration = g_dbus_connection_register_object(bus, kObjectPath, node->interfaces[0], &kVTable,
                                                         Hold(shared_from_this()), Release, &error);
    g_clear_error(&error);
    playerRegistration = g_dbus_connection_register_object(bus, kObjectPath, node->interfaces[1], &kVTable,
                                                           Hold(shared_from_this()), Release, &error);
    g_clear_error(&error);
    connection = G_DBUS_CONNECTION(g_object_ref(bus));
    // GLib would end the program with the bus; the player goes on without.
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    // Changes are counted from here: no client could have heard of earlier ones over this
    // connection.
    sent = controls->State();
}

// Does nothing if the bus was never reached or on a second call. The objects go before the
// connection's reference, since their ids mean something only on that connection.
void MprisService::Link::Unregister()
{
    if (!connection)
        return;
    if (rootRegistration)
        g_dbus_connection_unregister_object(connection, rootRegistration);
    if (playerRegistration)
        g_dbus_connection_unregister_object(connection, playerRegistration);
    g_object_unref(connection);
    connection = nullptr;
}

void MprisService::Link::Emit(const char* interface, const char* signal, GVariant* parameters)
{
    // A fresh variant is floating, and the bus call would take it over. With no connection it is
    // sunk and released here, so callers may build their parameters without checking first.
    if (!connection) {
        g_variant_unref(g_variant_ref_sink(parameters));
        return;
    }
    // The null destination broadcasts the signal to whoever listens; a failure to send is ignored.
    g_dbus_connection_emit_signal(connection, nullptr, kObjectPath, interface, signal, parameters, nullptr);
}

void MprisService::Link::SendChanges()
{
    const PlayerState now = controls->State();
    const std::vector<std::string> changed = ChangedProperties(sent, now);
    // Stored before the early return, so changes made without a connection are forgotten rather
    // than saved up for later.
    sent = now;
    if (changed.empty() || !connection)
        return;
    GVariantBuilder values;
    g_variant_builder_init(&values, G_VARIANT_TYPE("a{sv}"));
    for (const std::string& name : changed)
        g_variant_builder_add(&values, "{sv}", name.c_str(), PlayerProperty(name, now, *controls));
    // g_variant_new uses up the builder. The null gives an empty list of invalidated properties,
    // as each changed one travels with its value: a volume going from 0.5 to 0.8 sends just Volume
    // with 0.8.
    Emit("org.freedesktop.DBus.Properties", "PropertiesChanged",
         g_variant_new("(sa{sv}as)", kPlayerInterface, &values, nullptr));
}

void MprisService::Link::Seek(std::int64_t target)
{
    controls->SeekTo(target);
    // The position is read back after the jump, so clients hear where the player says it is, not
    // merely where it was asked to go.
    Emit(kPlayerInterface, "Seeked", g_variant_new("(x)", controls->PositionUs()));
}

void MprisService::Link::Call(const std::string& interface, const std::string& method, GVariant* parameters,
                              GDBusMethodInvocation* invocation)
{
    // Taken once, before anything is done: the conditions below judge the player as it was when
    // the call came in.
    const PlayerState state = controls->State();
    if (interface == kRootInterface) {
        if (method == "Raise")
            controls->Raise();
        else if (method == "Quit")
            controls->Quit();
    } else if (method == "PlayPause") {
        // The one playback command refused with an error. It returns here because the common end
        // would answer the invocation a second time.
        if (!state.canPause) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.mpris.MediaPlayer2.Player.Error.CannotPause",
                                                       "No song can be played or paused now");
            return;
        }
        controls->PlayPause();
    } else if (method == "Play") {
        // Play while playing, and Pause below while not playing, change nothing yet still count as
        // successful calls.
        if (state.canPlay && state.status != PlaybackStatus::Playing)
            controls->Play();
    } else if (method == "Pause") {
        if (state.canPause && state.status == PlaybackStatus::Playing)
            controls->Pause();
    } else if (method == "Stop") {
        controls->Stop();
    } else if (method == "Next") {
        if (state.canGoNext)
            controls->Next();
    } else if (method == "Previous") {
        if (state.canGoPrevious)
            controls->Previous();
    } else if (method == "Seek") {
        gint64 offset = 0;
        g_variant_get(parameters, "(x)", &offset);
        if (state.canSeek) {
            // The offset is relative and may be negative. In a song of 200 s at 190 s, +20 s gives
            // 210 s, past the end, so it acts as Next, or does nothing if there is no next song;
            // at 5 s, -20 s gives -15 s, raised to 0.
            const std::int64_t target = std::max<std::int64_t>(0, controls->PositionUs() + offset);
            if (target > state.lengthUs) {
                if (state.canGoNext)
                    controls->Next();
            } else {
                Seek(target);
            }
        }
    } else if (method == "SetPosition") {
        const gchar* track = nullptr;
        gint64 position = 0;
        g_variant_get(parameters, "(&ox)", &track, &position);
        // The request may have been meant for a song that has since been replaced, so its track
        // must match the loaded one. A position outside the song is ignored, not clamped as Seek
        // does at the start; exactly the length is still accepted.
        if (state.canSeek && TrackObjectPath(state.track) == track && position >= 0 && position <= state.lengthUs)
            Seek(position);
    } else if (method == "OpenUri") {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NotSupported",
                                                   "Songs come from the catalogue only");
        return;
    }
    // Signals go out before the reply, so a caller's own change is announced without waiting for
    // Refresh. None of these methods returns a value, hence the null result.
    SendChanges();
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* MprisService::Link::Get(const std::string& interface, const std::string& name)
{
    // The player's properties are read from a fresh state on each request. Names below belong to
    // the root interface, the only other one registered.
    if (interface == kPlayerInterface)
        return PlayerProperty(name, controls->State(), *controls);
    if (name == "CanQuit" || name == "CanRaise")
        return g_variant_new_boolean(TRUE);
    if (name == "HasTrackList")
        return g_variant_new_boolean(FALSE);
    if (name == "Identity")
        return Utf8String(names.identity);
    if (name == "DesktopEntry")
        return Utf8String(names.desktopEntry);
    if (name == "SupportedUriSchemes" || name == "SupportedMimeTypes")
        return EmptyStrings();
    return nullptr;
}

bool MprisService::Link::Set(const std::string& interface, const std::string& name, GVariant* value)
{
    if (interface != kPlayerInterface)
        return false;
    if (name == "Rate")
        return true;  // one speed only: other rates are ignored, as MPRIS allows
    if (name != "Volume")
        return false;
    // Out-of-range volumes are brought to the nearest end: 2.5 becomes 1.0 and -0.3 becomes 0.0.
    // GDBus has already checked that the value is a double.
    controls->SetVolume(std::clamp(g_variant_get_double(value), 0.0, 1.0));
    SendChanges();
    return true;
}

// Keeps only the address of controls, which must therefore stay valid as long as the service does.
MprisService::MprisService(PlayerControls& controls, Names names) : m_link(std::make_shared<Link>())
{
    m_link->controls = &controls;
    m_link->names = std::move(names);
    m_link->node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    m_link->sent = controls.State();
    // Without a bus no name is claimed and no connection comes, so Refresh and NotifySeeked run
    // but send nothing.
    if (SessionBusExpected())
        m_link->Own("org.mpris.MediaPlayer2." + m_link->names.busSuffix);
}

MprisService::~MprisService()
{
    // Callbacks still queued in the main context find the link cut.
    m_link->controls = nullptr;
    // Giving up the name and unregistering the objects makes GLib release its shares of the link.
    // The interface descriptions are let go only after the objects built on them are unregistered.
    if (m_link->ownerId)
        g_bus_unown_name(m_link->ownerId);
    m_link->Unregister();
    g_dbus_node_info_unref(m_link->node);
    m_link->node = nullptr;
}

// To be called after the player changes by itself or through its own window; with nothing
// different since the last signal, none is sent.
void MprisService::Refresh()
{
    m_link->SendChanges();
}

// For jumps not asked for over the bus. Refresh never reports the position, so clients would go on
// counting from the old one.
void MprisService::NotifySeeked(std::int64_t positionUs)
{
    m_link->Emit(kPlayerInterface, "Seeked", g_variant_new("(x)", positionUs));
}

const std::string& MprisService::OwnedName() const
{
    return m_link->owned;
}

// Judges by the environment without connecting. A non-empty address is enough; failing that, a
// "bus" entry must exist in the runtime folder, such as /run/user/1000/bus. Empty variables count
// as unset.
bool MprisService::SessionBusExpected()
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address)
        return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime && *runtime && g_file_test((std::string(runtime) + "/bus").c_str(), G_FILE_TEST_EXISTS);
}

}  // namespace mpris
