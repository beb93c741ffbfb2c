#pragma once
// The listening model, free of any window: the playlist (its order, titles
// and current song, each song named by its stable id), how far each
// arriving song has arrived, the play state, position, length and volume,
// and what can be asked of them. The listening page, the sound player
// panel and the desktop's media controls all drive it and observe it, and
// the sound output's events move it (a song's end, a failure, a wait for
// bytes, a length learned), so a change made by any of them reaches all.
//
// Songs are not owned: Add takes a record that its owner keeps alive until
// the model hands its id back through the delete handler, which it does
// once neither the model nor the sound output holds it any more.
//
// Used from one thread (the GUI thread); the sound output is called from
// it and tells it its events on it.
#include "model/ObserverList.h"
#include "model/PlaylistLogic.h"
#include "model/SongRecord.h"
#include "player/PlayerObserver.h"
#include "player/SoundOutput.h"

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace player {

enum class PlayState
{
    Empty,     // no song in the playlist
    Refused,   // the current song cannot play (not MP3, broken off, or no sound)
    Passing,   // ... while playback is on: the next song or the end moves on
    Ready,     // the current song is open at its start, not played since
    Stopped,   // ... stopped by the user: back at its start
    Playing,   // sounding
    Waiting,   // playing, silent until more of its bytes arrive
    Paused,
    Ended,     // played to its end: the next song starts right after
};

class Player : private SoundListener
{
public:
    // The volume's steps: 0 (silent) to kVolumeSteps (full).
    static constexpr int kVolumeSteps = 255;
    static constexpr int kDefaultVolume = 127;
    // Within this much of a song's start, "previous" goes to the song
    // before; further in, back to the start of this one.
    static constexpr unsigned kRestartAfterMs = 3000;

    explicit Player(SoundOutput& sound);
    ~Player() override;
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

    [[nodiscard]] Connection Connect(PlayerObserver& observer) { return m_observers.Connect(observer); }
    // Called with the id of each deleted song, once the model and the sound
    // output have let go of its record.
    void SetDeleteHandler(std::function<void(SongId)> handler) { m_deleteHandler = std::move(handler); }

    // --- The playlist ---
    // Appends a song; the first of an empty list is opened, not played. A
    // song not yet Loaded is arriving until SongComplete.
    void Add(SongRecord& song);
    // Fills an empty player with the playlist kept from the last run, in one
    // change: song `current` is open, ready to play from `positionMs` (the
    // place the user left it), not playing. Songs listed already are skipped.
    void Restore(const std::vector<SongRecord*>& songs, int current, unsigned positionMs);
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
    // False, and nothing renamed, for a song that is not listed.
    bool Rename(int index, const wxString& title);
    // Takes a song out; a current one gives way to the next (which plays if
    // playback was on), the only one empties the player.
    void Delete(int index);

    // --- Songs arriving ---
    // How much of song `id` has arrived (whole percentages).
    void SongArrived(SongId id, int percent);
    // Every byte of song `id` is there.
    void SongComplete(SongId id);
    // The percentage arrived of song `index`; -1 once it is whole.
    int ArrivalPercent(int index) const;
    // Every byte of song `index` is there and known to be.
    bool IsComplete(int index) const;

    // --- Playback ---
    PlayState State() const { return m_state; }
    // Playback was started and not stopped: playing, waiting, paused, at a
    // song's end, or passing over a song that cannot play.
    bool PlaybackOn() const;
    bool IsPaused() const { return m_state == PlayState::Paused; }
    bool IsWaiting() const { return m_state == PlayState::Waiting; }
    bool IsStopped() const { return m_state == PlayState::Stopped; }
    bool IsRefused() const { return m_state == PlayState::Refused || m_state == PlayState::Passing; }
    // The current song is open in the sound output and can play.
    bool IsLoaded() const { return m_current >= 0 && !IsRefused(); }
    // The position moves by itself: a view showing it reads it now and then.
    bool PositionMoves() const { return m_state == PlayState::Playing; }

    // Plays a song from its start, unless it is the current one already.
    void Activate(int index);
    // The play button: plays, pauses or resumes.
    void PlayPause();
    // Plays or resumes; pauses. Nothing when already so.
    void Play();
    void Pause();
    void Stop();
    // The song after the current one, wrapping round; it plays if playback
    // was on. Nothing with fewer than two songs.
    void Next();
    // Back to the start of the current song when it has played a while,
    // else the song before (as Next).
    void Previous();
    // Within the playing (or paused) song, at most its length.
    void SeekTo(unsigned positionMs);
    void SetVolume(int steps);

    bool CanSeek() const { return IsLoaded() && PlaybackOn(); }
    bool CanPlay() const { return m_soundStarted && !m_songs.empty(); }
    bool CanStop() const { return CanSeek(); }
    bool CanStep() const { return m_songs.size() > 1; }
    unsigned LengthMs() const { return m_lengthMs; }
    // Where the current song was last put: its start, a seek, a pause, its
    // end. What the change notices tell.
    unsigned PositionMs() const { return m_positionMs; }
    // Where it is now: read from the sound output while it plays, else as
    // PositionMs.
    unsigned PositionNow() const;
    int Volume() const { return m_volume; }

private:
    // The sound output's events.
    void SoundEnded(SoundId id, SoundId next) override;
    void SoundFailed(SoundId id) override;
    void SoundWaiting(SoundId id, bool waiting) override;
    void SoundLength(SoundId id, unsigned lengthMs) override;

    // Opens song `index` in the sound output, ready at its start; false
    // when it is refused at once.
    bool Open(int index);
    // Plays the open song from its start, or from the mark the position
    // shows (a resumed song); false when none is open or no device opens.
    bool StartPlaying(bool fromStart);
    void StepTo(int index);
    // The current song ended or failed while playback was on: the next one
    // plays, passing over those refused at once, once round the list at
    // most. A lone song starts again: the list repeats.
    void PlayOn();
    void SetState(PlayState state);
    // Tells the sound output the song that follows the current one.
    void PrepareNext();
    void Changed(unsigned what) { m_changed |= what; }
    // Tells the observers once the outermost operation is done.
    class Batch;

    SoundOutput& m_sound;
    std::vector<SongRecord*> m_songs;
    // The songs whose bytes still arrive, with their percentage.
    std::map<SongId, int> m_arriving;
    // Songs the sound output found it cannot play: refused at once from then on.
    std::set<SongId> m_refused;
    ObserverList<PlayerObserver> m_observers;
    std::function<void(SongId)> m_deleteHandler;
    std::string m_soundError;
    PlayState m_state = PlayState::Empty;
    int m_current = -1;
    SoundId m_soundId = 0;  // the current song as the sound output opened it
    SoundId m_nextSoundId = 0;
    const SongRecord* m_nextSong = nullptr;  // the song given to SetNext
    // Failures in a row while playback is on, so that a run over songs
    // that cannot play goes round the list once at most.
    int m_failuresInRow = 0;
    int m_volume = kDefaultVolume;
    unsigned m_lengthMs = 0;
    unsigned m_positionMs = 0;
    // Where the open song starts when played from its start: 0, or the
    // place a restored song was left at.
    unsigned m_startMs = 0;
    bool m_soundStarted = false;
    unsigned m_changed = 0;
    int m_depth = 0;
};

}  // namespace player
