#pragma once
// The listening page's model, free of any window: the playlist (its order,
// titles and current song, each song named by its stable id), the play
// state, position, length and volume, and what can be asked of them. The
// listening page, the sound player panel and the desktop's media controls
// all drive it and observe it, so a change made by any of them reaches all.
//
// Songs are not owned: Add takes a record that its owner keeps alive until
// the model hands its id back through the delete handler, which it does
// once neither the model nor the sound output holds it any more.
//
// Used from one thread (the GUI thread); the sound output is called from it.
#include "model/PlaylistLogic.h"
#include "model/SongRecord.h"
#include "player/PlayerObserver.h"

#include <functional>
#include <string>
#include <vector>

namespace player {

class SoundOutput;

class Player
{
public:
    // The volume's steps: 0 (silent) to kVolumeSteps (full).
    static constexpr int kVolumeSteps = 255;
    static constexpr int kDefaultVolume = 127;

    explicit Player(SoundOutput& sound);
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // Readies the sound output, once. False when it is started already, or
    // cannot start. SoundError then tells why, in the engine's words, as it
    // does after a play that could not open the audio device (kSoundFailed).
    bool StartSound();
    bool SoundStarted() const { return m_soundStarted; }
    const std::string& SoundError() const { return m_soundError; }

    // The sound output it drives, for tests and benchmarks that listen to it.
    SoundOutput& Sound() const { return m_sound; }

    void AddObserver(PlayerObserver& observer);
    void RemoveObserver(PlayerObserver& observer);
    // Called with the id of each deleted song, once the model and the sound
    // output have let go of its record.
    void SetDeleteHandler(std::function<void(SongId)> handler) { m_deleteHandler = std::move(handler); }

    // --- The playlist ---
    // Appends a song; the first of an empty list is opened, not played.
    void Add(SongRecord& song);
    int Count() const { return static_cast<int>(m_songs.size()); }
    const SongRecord& SongAt(int index) const { return *m_songs[static_cast<size_t>(index)]; }
    SongId IdAt(int index) const { return SongAt(index).id; }
    // -1 when the song is not listed.
    int IndexOf(SongId id) const;
    // The song in the player, -1 when the list is empty.
    int Current() const { return m_current; }
    SongId CurrentId() const { return m_current < 0 ? 0 : IdAt(m_current); }
    // Moves a song; the current song stays the same song. Nothing at an end.
    void Move(int index, PlaylistMove move);
    // A song dragged onto row `onto` (-1: below the last) takes its place;
    // the current song stays the same song, and plays on.
    void Drop(int index, int onto);
    void Rename(int index, const wxString& title);
    // More of song `id` has arrived, or all of it. A song waiting in the
    // player, not played since it was opened, is opened again over what is
    // there until its length shows, and once more when it is whole; a
    // playing one is followed by Tick.
    void SongGrew(SongId id);
    // Takes a song out; a current one gives way to the next (which plays if
    // the player was playing or paused), the only one empties the player.
    void Delete(int index);

    // --- Playback ---
    // Plays a song from its start, unless it is the current one already.
    void Activate(int index);
    // The play button: plays, pauses or resumes.
    void PlayPause();
    // Plays or resumes; pauses. Nothing when already so.
    void Play();
    void Pause();
    void Stop();
    // The song after / before the current one, wrapping round; it plays if
    // the player was playing or paused. Nothing with fewer than two songs.
    void Next();
    void Previous();
    // Within the playing (or paused) song, at most its length.
    void SeekTo(unsigned positionMs);
    void SetVolume(int steps);
    // Reads where the song is; at its end, moves on. The view calls it every
    // 125 ms while NeedsTicks.
    void Tick();

    // Playback was started and not stopped: true while paused, and while a
    // run of songs goes over one the sound output refused.
    bool IsPlaying() const { return m_playing; }
    bool IsPaused() const { return m_paused; }
    // The current song is open in the sound output and can play.
    bool IsLoaded() const { return m_loaded; }
    // The current song is one the sound output refused.
    bool IsRefused() const { return m_current >= 0 && !m_loaded; }
    // Stop was the last thing done to the current song.
    bool IsStopped() const { return m_stopped; }
    // Playing, but silent until more of the song's bytes arrive.
    bool IsWaiting() const { return m_waiting; }
    bool NeedsTicks() const { return m_playing && !m_paused && m_loaded && m_started && !m_ended; }
    bool CanSeek() const { return m_loaded && m_playing; }
    bool CanPlay() const { return m_soundStarted && !m_songs.empty(); }
    bool CanStop() const { return m_loaded && m_playing; }
    bool CanStep() const { return m_songs.size() > 1; }
    unsigned LengthMs() const { return m_lengthMs; }
    // Where the song was when last looked at (a tick, a pause, a seek).
    unsigned PositionMs() const { return m_positionMs; }
    // Where the song is now, from the sound output while it plays.
    unsigned ReadPositionMs();
    int Volume() const { return m_volume; }

private:
    // Opens song `index` in the sound output; false when it is refused.
    bool Open(int index);
    // Plays the open song from its start, or from the mark the position
    // shows (a resumed song); false when none is open.
    bool StartPlaying(bool fromStart);
    void StepTo(int index);
    void OnSongEnd();
    // Tells the sound output the song that follows the current one.
    void PrepareNext();
    void Changed(unsigned what) { m_changed |= what; }
    // Tells the observers once the outermost operation is done.
    class Batch;

    SoundOutput& m_sound;
    std::vector<SongRecord*> m_songs;
    std::vector<PlayerObserver*> m_observers;
    std::function<void(SongId)> m_deleteHandler;
    std::string m_soundError;
    int m_current = -1;
    int m_volume = kDefaultVolume;
    unsigned m_lengthMs = 0;
    unsigned m_positionMs = 0;
    bool m_soundStarted = false;
    bool m_loaded = false;
    bool m_started = false;  // played since opened: the sound output holds a channel
    bool m_playing = false;
    bool m_paused = false;
    bool m_ended = false;
    bool m_stopped = false;
    bool m_waiting = false;
    unsigned m_changed = 0;
    int m_depth = 0;
};

}  // namespace player
