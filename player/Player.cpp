#include "player/Player.h"

#include "model/PlayerMath.h"
#include "player/SoundOutput.h"

#include <algorithm>

namespace player {

class Player::Batch
{
public:
    explicit Batch(Player& player) : m_player(player) { ++m_player.m_depth; }
    ~Batch()
    {
        if (--m_player.m_depth > 0 || m_player.m_changed == 0)
            return;
        m_player.PrepareNext();
        const unsigned what = m_player.m_changed;
        m_player.m_changed = 0;
        // An observer may go (or come) while it is told.
        const std::vector<PlayerObserver*> observers = m_player.m_observers;
        for (PlayerObserver* observer : observers)
            if (std::find(m_player.m_observers.begin(), m_player.m_observers.end(), observer) !=
                m_player.m_observers.end())
                observer->OnPlayerChanged(what);
    }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

private:
    Player& m_player;
};

Player::Player(SoundOutput& sound) : m_sound(sound) {}

bool Player::StartSound()
{
    if (m_soundStarted)
        return false;
    Batch batch(*this);
    m_soundError.clear();
    m_soundStarted = m_sound.Start(m_soundError);
    Changed(change::kPlayback);
    if (!m_soundStarted)
        return false;
    m_soundError.clear();
    // A song refused for want of sound can open now.
    if (m_current >= 0)
        Open(m_current);
    return true;
}

void Player::AddObserver(PlayerObserver& observer)
{
    m_observers.push_back(&observer);
}

void Player::RemoveObserver(PlayerObserver& observer)
{
    m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), &observer), m_observers.end());
}

int Player::IndexOf(SongId id) const
{
    for (int index = 0; index < Count(); ++index)
        if (IdAt(index) == id)
            return index;
    return -1;
}

void Player::Add(SongRecord& song)
{
    if (IndexOf(song.id) != -1)
        return;
    Batch batch(*this);
    m_songs.push_back(&song);
    Changed(change::kSongs | change::kPlayback);
    if (m_songs.size() == 1) {
        m_current = 0;
        Open(0);  // ready, not playing
        Changed(change::kCurrent);
    }
}

void Player::Move(int index, PlaylistMove move)
{
    const int count = Count();
    if (index < 0 || index >= count)
        return;
    const bool towardsTop = move == PlaylistMove::Top || move == PlaylistMove::Up;
    if (towardsTop ? index == 0 : index == count - 1)
        return;
    Batch batch(*this);
    SongRecord* song = m_songs[static_cast<size_t>(index)];
    const MovePlan plan = PlanMove(move, index, m_current, count);
    m_songs.erase(m_songs.begin() + index);
    m_songs.insert(m_songs.begin() + plan.target, song);
    m_current = plan.current;
    Changed(change::kSongs | change::kCurrent);
}

void Player::Drop(int index, int onto)
{
    const int count = Count();
    if (index < 0 || index >= count)
        return;
    const MovePlan plan = PlanDrop(index, onto, m_current, count);
    if (plan.target == index)
        return;
    Batch batch(*this);
    SongRecord* song = m_songs[static_cast<size_t>(index)];
    m_songs.erase(m_songs.begin() + index);
    m_songs.insert(m_songs.begin() + plan.target, song);
    m_current = plan.current;
    Changed(change::kSongs | change::kCurrent);
}

void Player::Rename(int index, const wxString& title)
{
    if (index < 0 || index >= Count())
        return;
    Batch batch(*this);
    m_songs[static_cast<size_t>(index)]->Rename(title);
    Changed(change::kSongs | (index == m_current ? change::kPlayback : 0));
}

void Player::SongGrew(SongId id)
{
    if (m_current < 0 || IdAt(m_current) != id || m_started || !m_soundStarted)
        return;
    // Once the length can be told, only the last byte makes it better.
    if (m_loaded && m_lengthMs != 0 && !SongAt(m_current).bytes->State().complete)
        return;
    Batch batch(*this);
    Open(m_current);
    Changed(change::kPosition);
}

void Player::Delete(int index)
{
    if (index < 0 || index >= Count())
        return;
    const SongId id = IdAt(index);
    {
        Batch batch(*this);
        // The sound output lets go of the song's bytes before its owner frees them.
        if (Count() == 1) {
            Stop();
            m_sound.Close();
            m_current = -1;
            m_loaded = m_started = m_playing = m_paused = m_ended = false;
            m_lengthMs = m_positionMs = 0;
            Changed(change::kCurrent | change::kPlayback | change::kPosition);
        } else if (index == m_current) {
            Next();
        }
        m_songs.erase(m_songs.begin() + index);
        if (m_current > index)
            --m_current;
        Changed(change::kSongs | change::kCurrent);
    }
    if (m_deleteHandler)
        m_deleteHandler(id);
}

bool Player::Open(int index)
{
    m_sound.Close();
    m_current = index;
    m_loaded = m_started = m_paused = m_ended = m_stopped = m_waiting = false;
    m_lengthMs = m_positionMs = 0;
    Changed(change::kPlayback | change::kPosition);
    const SongRecord& song = SongAt(index);
    if (!m_soundStarted || !m_sound.Open(song.bytes))
        return false;  // a run of songs under way stays on (IsPlaying) for the next one
    m_loaded = true;
    m_lengthMs = m_sound.LengthMs();
    m_playing = false;
    return true;
}

bool Player::StartPlaying(bool fromStart)
{
    if (!m_loaded)
        return false;
    const float volume = float(m_volume) / kVolumeSteps;
    // A resumed song goes on from the mark the position slider shows.
    const unsigned from = fromStart ? 0 : PositionAtPerMille(PerMilleOf(m_positionMs, m_lengthMs), m_lengthMs);
    bool sounding;
    if (m_paused) {
        m_sound.SetVolume(volume);
        m_sound.Seek(from);
        sounding = m_sound.SetPaused(false);
    } else {
        sounding = m_sound.Play(from, volume);
    }
    if (!sounding) {
        // No audio device: said once, and the next play tries again.
        m_soundError = m_sound.OutputError();
        if (!m_paused)
            m_playing = false;
        Changed(change::kPlayback | change::kSoundFailed);
        return false;
    }
    m_positionMs = from;
    m_started = m_playing = true;
    m_paused = m_ended = m_stopped = false;
    Changed(change::kPlayback | change::kPosition);
    return true;
}

void Player::Activate(int index)
{
    if (index < 0 || index >= Count() || index == m_current)
        return;  // the current song neither restarts nor resumes
    Batch batch(*this);
    Open(index);
    StartPlaying(true);
    Changed(change::kCurrent);
}

void Player::PlayPause()
{
    Batch batch(*this);
    if (m_paused) {
        StartPlaying(false);
    } else if (m_playing && m_loaded) {
        m_positionMs = ReadPositionMs();
        m_paused = true;
        m_waiting = false;
        m_sound.SetPaused(true);
        Changed(change::kPlayback | change::kPosition);
    } else {
        StartPlaying(true);
    }
}

void Player::Play()
{
    if (!m_playing || m_paused)
        PlayPause();
}

void Player::Pause()
{
    if (m_playing && !m_paused)
        PlayPause();
}

void Player::Stop()
{
    if (!m_loaded || !m_started)
        return;
    Batch batch(*this);
    m_sound.Stop();
    m_playing = m_paused = m_ended = m_waiting = false;
    m_stopped = true;
    m_positionMs = 0;
    Changed(change::kPlayback | change::kPosition);
}

void Player::StepTo(int index)
{
    Batch batch(*this);
    const bool wasPlaying = m_playing;  // true while paused too
    Open(index);
    if (wasPlaying)
        StartPlaying(true);
    Changed(change::kCurrent | change::kStepped);
}

void Player::Next()
{
    if (CanStep())
        StepTo(NextIndex(m_current, Count()));
}

void Player::Previous()
{
    if (CanStep())
        StepTo(PreviousIndex(m_current, Count()));
}

void Player::SeekTo(unsigned positionMs)
{
    if (!CanSeek())
        return;
    Batch batch(*this);
    if (m_lengthMs != 0)
        positionMs = std::min(positionMs, m_lengthMs);
    m_sound.Seek(positionMs);
    // The sound may have reached its end since the last tick, and the seek
    // then only placed it: a playing song plays on from there.
    if (!m_paused)
        m_sound.SetPaused(false);
    m_positionMs = positionMs;
    Changed(change::kPosition | change::kSeeked);
}

void Player::SetVolume(int steps)
{
    steps = std::clamp(steps, 0, kVolumeSteps);
    if (steps == m_volume)
        return;
    Batch batch(*this);
    m_volume = steps;
    if (m_started)
        m_sound.SetVolume(float(m_volume) / kVolumeSteps);
    Changed(change::kVolume);
}

unsigned Player::ReadPositionMs()
{
    if (m_loaded && m_started && m_playing && !m_ended)
        return m_sound.Progress().positionMs;
    return m_positionMs;
}

void Player::Tick()
{
    if (!NeedsTicks())
        return;
    const SoundProgress progress = m_sound.Progress();
    if (progress.movedOn) {
        // The next song took over without a gap: it is the current one.
        Batch batch(*this);
        Open(NextIndex(m_current, Count()));
        m_started = m_playing = true;
        m_positionMs = progress.positionMs;
        Changed(change::kCurrent | change::kSongEnded | change::kPlayback);
        return;
    }
    {
        // Views see the song at its end before the next one starts.
        Batch batch(*this);
        // Estimated while the song arrives, exact once it is whole.
        m_lengthMs = m_sound.LengthMs();
        m_positionMs = progress.ended ? m_lengthMs : progress.positionMs;
        m_waiting = progress.waiting;
        Changed(change::kPosition);
        if (progress.failed) {
            // Its bytes broke off, or are no sound after all: it is refused.
            m_sound.Close();
            m_loaded = m_waiting = false;
            m_positionMs = 0;
            Changed(change::kPlayback);
        } else if (!progress.ended) {
            return;
        } else {
            m_sound.Stop();
            m_ended = true;
            m_paused = false;  // m_playing stays: the run goes on
            Changed(change::kSongEnded | change::kPlayback);
        }
    }
    Batch batch(*this);
    OnSongEnd();
}

void Player::PrepareNext()
{
    // Gapless only between whole songs: where one ends is known then.
    std::shared_ptr<const ByteSource> next;
    if (m_loaded && m_playing && Count() > 1) {
        const SongRecord& after = SongAt(NextIndex(m_current, Count()));
        if (SongAt(m_current).bytes->State().complete && after.bytes->State().complete)
            next = after.bytes;
    }
    m_sound.SetNext(std::move(next));
}

void Player::OnSongEnd()
{
    const int count = Count();
    // The run goes on past songs the sound output refuses, once round the
    // list at most. A single song starts again: the list repeats.
    for (int tried = 0; tried < count; ++tried) {
        if (count > 1) {
            Open(NextIndex(m_current, count));
            Changed(change::kCurrent);
        }
        if (StartPlaying(true))
            break;
    }
}

}  // namespace player
