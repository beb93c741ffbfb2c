/*
 * Compares two player states field by field to name the properties to announce, and turns song ids
 * into D-Bus object paths.
 */
#include "desktop/MprisPlayerState.h"

#include <cstdio>

namespace mpris {

std::vector<std::string> ChangedProperties(const PlayerState& before, const PlayerState& after)
{
    std::vector<std::string> names;
    if (before.status != after.status)
        names.push_back("PlaybackStatus");
    // Three fields feed one property, so a new song with another title and length still names
    // Metadata once.
    if (before.track != after.track || before.title != after.title || before.lengthUs != after.lengthUs)
        names.push_back("Metadata");
    if (before.volume != after.volume)
        names.push_back("Volume");
    if (before.canGoNext != after.canGoNext)
        names.push_back("CanGoNext");
    if (before.canGoPrevious != after.canGoPrevious)
        names.push_back("CanGoPrevious");
    if (before.canPlay != after.canPlay)
        names.push_back("CanPlay");
    if (before.canPause != after.canPause)
        names.push_back("CanPause");
    if (before.canSeek != after.canSeek)
        names.push_back("CanSeek");
    return names;
}

std::string TrackObjectPath(std::uint64_t track)
{
    // "No song" has a path of its own, which no other id can produce.
    if (track == 0)
        return "/org/mpris/MediaPlayer2/TrackList/NoTrack";
    char path[64];
    // Hexadecimal: 255 ends in "tff". The longest id has 16 digits after 28 characters, so 64
    // bytes suffice.
    std::snprintf(path, sizeof path, "/org/wxsonvyr/Player/Track/t%llx", static_cast<unsigned long long>(track));
    return path;
}

}  // namespace mpris
