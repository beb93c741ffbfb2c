#pragma once
// The player on the session bus as an MPRIS 2 media player, so that the
// desktop's media controls and the keyboard's media keys drive it: the
// interfaces org.mpris.MediaPlayer2 and org.mpris.MediaPlayer2.Player at
// /org/mpris/MediaPlayer2, under the bus name org.mpris.MediaPlayer2.<name>
// (org.mpris.MediaPlayer2.<name>.instance<pid> when another copy of the
// program holds that one).
//
// Everything runs on the thread that iterates the default GLib main context
// (in a GTK program, the GUI thread): the bus is reached without waiting, and
// requests come in as main-loop events. Without a session bus nothing
// happens and nothing is said.
#include "desktop/MprisPlayerState.h"

#include <memory>
#include <string>

namespace mpris {

struct Names
{
    std::string busSuffix;     // org.mpris.MediaPlayer2.<busSuffix>
    std::string identity;      // shown by the desktop, e.g. "wxSonvyr Player"
    std::string desktopEntry;  // the menu entry's file name without ".desktop"
};

class MprisService
{
public:
    MprisService(PlayerControls& controls, Names names);
    ~MprisService();
    MprisService(const MprisService&) = delete;
    MprisService& operator=(const MprisService&) = delete;

    // Tells clients which properties changed since the last call
    // (PropertiesChanged). Cheap when nothing did.
    void Refresh();
    // Tells clients that the position jumped (the Seeked signal).
    void NotifySeeked(std::int64_t positionUs);

    // The bus name held, empty while none is (no bus, or not yet).
    const std::string& OwnedName() const;

    // A desktop session names its bus in the environment or in the user's
    // runtime folder. Without either, the bus is not looked for: GLib would
    // try to start one of its own for the display.
    static bool SessionBusExpected();

    struct Link;  // what the bus callbacks reach; outlives the service briefly

private:
    std::shared_ptr<Link> m_link;
};

}  // namespace mpris
