#pragma once
// One copy of the program per desktop session, as GTK applications do it:
// the first start owns a well-known name on the session bus (the menu
// entry's id) and serves the org.freedesktop.Application interface at the
// object path the desktop derives from it; a later start finds the name
// taken, asks the owner to come forward (Activate) and ends.
//
// The claim is made once, at start, synchronously, on a bus connection of
// its own, before the toolkit starts. The object is registered before the
// name is asked for, so that a later start is served from the moment the
// name is owned; its requests come in as events of the default GLib main
// context (in a GTK program, the GUI thread), so a first copy still on its
// way to its main loop answers once it gets there. Everything happens on
// the thread that made the object. Without a session bus nothing is
// checked: the copy runs alone.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

struct InstanceNames
{
    std::string busName;     // e.g. "org.wxsonvyr.Player"
    std::string objectPath;  // e.g. "/org/wxsonvyr/Player"
};

// The program's: the id of its menu entry, and that id as a path.
InstanceNames ProgramInstanceNames();

class SingleInstance
{
public:
    enum class Role
    {
        kFirst,       // this copy owns the name: it runs
        kSecond,      // the copy that owns it came forward: this one ends
        kAlone,       // no session bus to ask: this copy runs, unchecked
        kUnanswered,  // the name's owner did not answer in time: this one ends
    };

    // A later start asks to see the program. `startupId` is what its
    // launcher gave it for the window manager (the startup notification id
    // or activation token), empty when nothing. True once the window comes
    // forward; false when none can (the program is closing), which makes
    // the later start wait for this copy to end and take its place.
    using ActivateHandler = std::function<bool(const std::string& startupId)>;

    // How long a later start waits for the first to answer, in all.
    static constexpr std::chrono::milliseconds kAnswerLimit{5000};

    explicit SingleInstance(InstanceNames names = ProgramInstanceNames(),
                            std::chrono::milliseconds answerLimit = kAnswerLimit);
    // A first copy lets go of the name before it returns.
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    Role GetRole() const { return m_role; }

    // A first copy: what a later start's Activate does. Until a handler is
    // set, activations are simply answered (the window is on its way).
    void OnActivate(ActivateHandler handler);

    struct Link;  // what the bus callbacks reach; may outlive the object briefly

private:
    const std::shared_ptr<Link> m_link;
    const Role m_role;
};
