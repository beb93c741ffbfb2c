/*
 * Keeps a playlist and its current song in step with a sound output and tells observers what
 * changed. Commands and the output's events both open a Batch, alter the fields and collect bits
 * through Changed; the outermost Batch lines up the following song and sends one notice. Open and
 * StartPlaying do the work on the output: the first makes a song current, the second sounds it,
 * and StepTo, Activate and PlayOn combine them. SetState and Open only record bits, so their
 * callers hold the Batch that delivers them. Events carry a sound id, and one matching neither the
 * current nor the prepared song is ignored.
 */
#include "player/Player.h"

#include "model/PlayerMath.h"

#include <algorithm>

namespace player {

// Batches nest through m_depth: Next, StepTo and StartPlaying can each add bits, yet observers
// hear one call. A Batch that ends with no bits set tells nobody and skips PrepareNext as well.
class Player::Batch
{
public:
    explicit Batch(Player& player) : m_player(player) { ++m_player.m_depth; }
    ~Batch()
    {
        if (--m_player.m_depth > 0 || m_player.m_changed == 0)
            return;
        // Runs before the notice, on the settled list and state, so every operation that changed
        // something also refreshes the song lined up for a gapless handover.
        m_player.PrepareNext();
        // The bits are copied and cleared before the calls, so an operation that an observer
        // starts from its notice collects and tells only its own.
        const unsigned what = m_player.m_changed;
        m_player.m_changed = 0;
        m_player.m_observers.ForEach([what](PlayerObserver& observer) { observer.OnPlayerChanged(what); });
    }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

private:
    Player& m_player;
};

Player::Player(SoundOutput& sound) : m_sound(sound)
{
    m_sound.SetListener(this);
}

Player::~Player()
{
    // The output is held by reference and can live on, so it must not keep a pointer to this
    // listener.
    m_sound.SetListener(nullptr);
}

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
    if (song.GetState() != SongState::Loaded) {
        m_arriving[song.id] = 0;
        Changed(change::kArrival);
    }
    Changed(change::kSongs | change::kPlayback);
    if (m_songs.size() == 1) {
        Open(0);  // ready, not playing
        Changed(change::kCurrent);
    }
}

void Player::Restore(const std::vector<SongRecord*>& songs, int current, unsigned positionMs)
{
    Batch batch(*this);
    // Holds the ids already in the list; inserting each new id also catches a song that appears
    // twice in `songs`.
    std::set<SongId> listed;
    for (const SongRecord* song : m_songs)
        listed.insert(song->id);
    for (SongRecord* song : songs) {
        if (!listed.insert(song->id).second)
            continue;
        m_songs.push_back(song);
        if (song->GetState() != SongState::Loaded)
            m_arriving[song->id] = 0;
    }
    Changed(change::kSongs | change::kPlayback | change::kArrival);
    if (m_current == -1 && !m_songs.empty()) {
        // A kept index outside the list falls back to the first song.
        current = current >= 0 && current < Count() ? current : 0;
        if (Open(current) && positionMs != 0) {
            // Set after Open, which zeroes both: m_startMs is where the first play begins,
            // m_positionMs what views show until then.
            m_startMs = positionMs;
            m_positionMs = positionMs;
        }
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
    // Planned before the list is touched, as the plan takes the old indexes. The target counts
    // rows with the song already taken out: in A B C D, index 0 with target 2 gives B C A D.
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

bool Player::Rename(int index, const wxString& title)
{
    // An arriving song too: its loader goes by the title it was queued with.
    if (index < 0 || index >= Count())
        return false;
    Batch batch(*this);
    m_songs[static_cast<size_t>(index)]->Rename(title);
    Changed(change::kSongs | (index == m_current ? change::kPlayback : 0));
    return true;
}

void Player::Delete(int index)
{
    if (index < 0 || index >= Count())
        return;
    // Taken now because the row is gone by the time the handler needs the id.
    const SongId id = IdAt(index);
    {
        Batch batch(*this);
        // The sound output lets go of the song's bytes before its owner frees them.
        if (Count() == 1) {
            m_sound.Close();
            m_soundId = 0;
            m_current = -1;
            m_lengthMs = m_positionMs = 0;
            SetState(PlayState::Empty);
            Changed(change::kCurrent | change::kPosition | change::kLength);
        } else if (index == m_current) {
            // Stepping comes before the erase, while the old indexes still hold. Deleting current
            // song 1 of four opens song 2, and the decrement below makes it 1 again once the row
            // is out.
            StepTo(NextIndex(m_current, Count()));
        }
        // The prepared song is withdrawn from the output too, otherwise m_nextSong would point to
        // a record its owner may free in the delete handler.
        if (m_nextSong == m_songs[static_cast<size_t>(index)]) {
            m_nextSong = nullptr;
            m_nextSoundId = m_sound.SetNext(nullptr);
        }
        m_songs.erase(m_songs.begin() + index);
        m_arriving.erase(id);
        m_refused.erase(id);
        if (m_current > index)
            --m_current;
        Changed(change::kSongs | change::kCurrent);
    }
    // Outside the block, so the Batch has closed and observers have already dropped the song from
    // their views when its owner hears of it.
    if (m_deleteHandler)
        m_deleteHandler(id);
}

void Player::SongArrived(SongId id, int percent)
{
    const auto arriving = m_arriving.find(id);
    if (arriving == m_arriving.end() || arriving->second == percent)
        return;
    Batch batch(*this);
    arriving->second = percent;
    Changed(change::kArrival);
    if (id == CurrentId())
        m_sound.BytesGrew();  // the song waiting in the player shows its length
}

void Player::SongComplete(SongId id)
{
    // Erasing nothing means the song was not arriving, so a repeated call has no effect.
    if (m_arriving.erase(id) == 0)
        return;
    Batch batch(*this);
    // This bit also makes the closing Batch run PrepareNext, which can now accept a song that has
    // just become whole.
    Changed(change::kArrival);
    if (id == CurrentId() || (m_nextSong && m_nextSong->id == id))
        m_sound.BytesGrew();
}

int Player::ArrivalPercent(int index) const
{
    const auto arriving = m_arriving.find(IdAt(index));
    return arriving == m_arriving.end() ? -1 : arriving->second;
}

bool Player::IsComplete(int index) const
{
    return ArrivalPercent(index) == -1 && SongAt(index).GetState() == SongState::Loaded;
}

// Passing and Ended count as on, so a step or a deletion at those moments still starts the next
// song.
bool Player::PlaybackOn() const
{
    switch (m_state) {
    case PlayState::Playing:
    case PlayState::Waiting:
    case PlayState::Paused:
    case PlayState::Passing:
    case PlayState::Ended:
        return true;
    default:
        return false;
    }
}

unsigned Player::PositionNow() const
{
    if ((m_state == PlayState::Playing || m_state == PlayState::Waiting) && m_soundId != 0)
        return m_sound.PositionMs();
    return m_positionMs;
}

void Player::SetState(PlayState state)
{
    if (state == m_state)
        return;
    m_state = state;
    Changed(change::kPlayback);
}

bool Player::Open(int index)
{
    // Closing first means the output holds no earlier song even when the new one is refused.
    // Callers that need to know whether playback was on must ask before this call, since it leaves
    // the state Ready or Refused.
    m_sound.Close();
    m_current = index;
    m_soundId = 0;
    m_lengthMs = m_positionMs = m_startMs = 0;
    Changed(change::kPlayback | change::kPosition | change::kLength);
    // Without sound, or for a song known to fail, the id stays 0, which marks the song as not open
    // everywhere else.
    if (m_soundStarted && m_refused.count(IdAt(index)) == 0)
        m_soundId = m_sound.Open(SongAt(index).bytes);
    if (m_soundId == 0) {
        SetState(PlayState::Refused);
        return false;
    }
    m_lengthMs = m_sound.LengthMs();
    SetState(PlayState::Ready);
    return true;
}

bool Player::StartPlaying(bool fromStart)
{
    if (m_soundId == 0)
        return false;
    // The output takes a fraction of full volume: the default 127 of 255 steps is about 0.498.
    const float volume = float(m_volume) / kVolumeSteps;
    // A resumed song goes on from the mark the position slider shows.
    const unsigned from = fromStart ? m_startMs : PositionAtPerMille(PerMilleOf(m_positionMs, m_lengthMs), m_lengthMs);
    // A restored place serves one play only; after a Stop the same song starts at 0.
    m_startMs = 0;
    const bool paused = m_state == PlayState::Paused;
    bool sounding;
    if (paused) {
        // Volume and place are set while still paused, so nothing is heard from the old place.
        m_sound.SetVolume(volume);
        m_sound.Seek(from);
        sounding = m_sound.SetPaused(false);
    } else {
        sounding = m_sound.Play(from, volume);
    }
    if (!sounding) {
        // No audio device: said once, and the next play tries again.
        m_soundError = m_sound.OutputError();
        Changed(change::kPlayback | change::kSoundFailed);
        return false;
    }
    m_positionMs = from;
    SetState(PlayState::Playing);
    Changed(change::kPosition);
    return true;
}

void Player::Activate(int index)
{
    if (index < 0 || index >= Count() || index == m_current)
        return;  // the current song neither restarts nor resumes
    Batch batch(*this);
    // Read before Open overwrites the state.
    const bool wasOn = PlaybackOn();
    m_failuresInRow = 0;
    if (Open(index))
        StartPlaying(true);
    else if (wasOn)
        SetState(PlayState::Passing);
    Changed(change::kCurrent);
}

void Player::PlayPause()
{
    Batch batch(*this);
    switch (m_state) {
    case PlayState::Paused:
        StartPlaying(false);
        break;
    case PlayState::Playing:
    case PlayState::Waiting:
        // Read while the state still says the song plays; from here on PositionNow answers with
        // this stored value.
        m_positionMs = m_sound.PositionMs();
        m_sound.SetPaused(true);
        SetState(PlayState::Paused);
        Changed(change::kPosition);
        break;
    case PlayState::Ready:
    case PlayState::Stopped:
        m_failuresInRow = 0;
        StartPlaying(true);
        break;
    case PlayState::Empty:
    case PlayState::Refused:
    case PlayState::Passing:
    case PlayState::Ended:
        break;  // nothing to play, or the next song is on its way
    }
}

void Player::Play()
{
    if (m_state == PlayState::Ready || m_state == PlayState::Stopped || m_state == PlayState::Paused)
        PlayPause();
}

void Player::Pause()
{
    if (m_state == PlayState::Playing || m_state == PlayState::Waiting)
        PlayPause();
}

void Player::Stop()
{
    if (!CanStop())
        return;
    Batch batch(*this);
    // The song stays open and keeps its id, so PlayPause can start it again from Stopped without
    // another Open.
    m_sound.Stop();
    m_positionMs = 0;
    SetState(PlayState::Stopped);
    Changed(change::kPosition);
}

void Player::StepTo(int index)
{
    Batch batch(*this);
    const bool wasOn = PlaybackOn();
    if (Open(index)) {
        if (wasOn)
            StartPlaying(true);
    } else if (wasOn) {
        SetState(PlayState::Passing);  // the run stays on for the next song
    }
    Changed(change::kCurrent | change::kStepped);
}

void Player::Next()
{
    if (!CanStep())
        return;
    m_failuresInRow = 0;
    StepTo(NextIndex(m_current, Count()));
}

void Player::Previous()
{
    // At exactly 3000 ms this still goes to the song before; from 3001 ms it restarts the current
    // one. A stopped song cannot seek, so it steps back at once.
    if (CanSeek() && PositionNow() > kRestartAfterMs) {
        SeekTo(0);
        return;
    }
    if (!CanStep())
        return;
    m_failuresInRow = 0;
    StepTo(PreviousIndex(m_current, Count()));
}

void Player::SeekTo(unsigned positionMs)
{
    if (!CanSeek())
        return;
    Batch batch(*this);
    // A length of 0 means not known yet, and then the position goes through unlimited.
    if (m_lengthMs != 0)
        positionMs = std::min(positionMs, m_lengthMs);
    m_sound.Seek(positionMs);
    // The sound may have reached its end before its end was told: a
    // playing song plays on from there.
    if (m_state == PlayState::Playing || m_state == PlayState::Waiting)
        m_sound.SetPaused(false);
    m_positionMs = positionMs;
    Changed(change::kPosition | change::kSeeked);
}

void Player::SetVolume(int steps)
{
    // Out of range steps are brought in: 300 becomes 255, -5 becomes 0.
    steps = std::clamp(steps, 0, kVolumeSteps);
    if (steps == m_volume)
        return;
    Batch batch(*this);
    m_volume = steps;
    // With playback off the output is left alone, as StartPlaying hands over the volume with the
    // next play.
    if (PlaybackOn())
        m_sound.SetVolume(float(m_volume) / kVolumeSteps);
    Changed(change::kVolume);
}

void Player::SoundEnded(SoundId id, SoundId next)
{
    if (id == 0 || id != m_soundId)
        return;  // a song closed meanwhile
    m_failuresInRow = 0;
    // The handover counts only if the output moved to the very sound prepared last. The row is
    // looked up by song id, since the list may have been reordered after PrepareNext.
    const int nextIndex = next != 0 && next == m_nextSoundId && m_nextSong ? IndexOf(m_nextSong->id) : -1;
    if (nextIndex != -1) {
        // The next song took over without a gap: it is the current one.
        Batch batch(*this);
        Changed(change::kSongEnded);
        m_current = nextIndex;
        m_soundId = next;
        // Cleared so that PrepareNext, run when this Batch closes, can line up the song after the
        // new current one.
        m_nextSoundId = 0;
        m_nextSong = nullptr;
        m_lengthMs = m_sound.LengthMs();
        m_positionMs = 0;
        // Paused between the handover and its news: the new song holds.
        if (m_state == PlayState::Paused)
            m_sound.SetPaused(true);
        else
            SetState(PlayState::Playing);
        Changed(change::kCurrent | change::kPlayback | change::kPosition | change::kLength);
        return;
    }
    const bool wasOn = PlaybackOn();
    {
        // Views see the song at its end before the next one starts.
        Batch batch(*this);
        m_positionMs = m_lengthMs;
        if (wasOn)
            SetState(PlayState::Ended);
        Changed(change::kPosition | change::kSongEnded);
    }
    if (wasOn) {
        // A second Batch gives the start of the next song a notice of its own, after the one for
        // the end.
        Batch batch(*this);
        PlayOn();
    }
}

void Player::SoundFailed(SoundId id)
{
    // An unset m_soundId or m_nextSoundId is 0 too, so without this check id 0 could match them.
    if (id == 0)
        return;
    if (id == m_nextSoundId && m_nextSong) {
        Batch batch(*this);
        m_refused.insert(m_nextSong->id);  // not gapless: its turn finds it refused
        // m_nextSong stays set on purpose of the comparison in PrepareNext: the refused song no
        // longer qualifies there, the two differ, and SetNext is called anew.
        m_nextSoundId = 0;
        return;
    }
    if (id != m_soundId)
        return;
    Batch batch(*this);
    m_refused.insert(CurrentId());
    const bool wasOn = PlaybackOn();
    // A length was learned: it is a song whose bytes broke off, not bytes
    // that never were one.
    const bool brokeOff = m_lengthMs != 0;
    m_sound.Close();
    m_soundId = 0;
    m_positionMs = 0;
    m_lengthMs = 0;
    SetState(wasOn ? PlayState::Passing : PlayState::Refused);
    Changed(change::kPosition | change::kLength);
    // A song that broke off gives way to the next; one that never was a
    // song stays current, refused, as when it is refused at once.
    if (wasOn && brokeOff && ++m_failuresInRow < Count())
        PlayOn();
}

void Player::SoundWaiting(SoundId id, bool waiting)
{
    if (id == 0 || id != m_soundId)
        return;
    Batch batch(*this);
    // Only Playing and Waiting swap here, so news of bytes cannot lift a pause.
    if (waiting && m_state == PlayState::Playing)
        SetState(PlayState::Waiting);
    else if (!waiting && m_state == PlayState::Waiting)
        SetState(PlayState::Playing);
}

void Player::SoundLength(SoundId id, unsigned lengthMs)
{
    if (id == 0 || id != m_soundId || lengthMs == m_lengthMs)
        return;
    Batch batch(*this);
    m_lengthMs = lengthMs;
    Changed(change::kLength);
}

void Player::PrepareNext()
{
    // Gapless only between whole songs: where one ends is known then.
    const SongRecord* after = nullptr;
    if (IsLoaded() && PlaybackOn() && Count() > 1) {
        const SongRecord& next = SongAt(NextIndex(m_current, Count()));
        if (SongAt(m_current).bytes->State().complete && next.bytes->State().complete && m_refused.count(next.id) == 0)
            after = &next;
    }
    // An unchanged choice is not handed over again, though this runs after every operation that
    // changed something.
    if (after == m_nextSong)
        return;
    m_nextSong = after;
    m_nextSoundId = m_sound.SetNext(after ? after->bytes : nullptr);
}

void Player::PlayOn()
{
    const int count = Count();
    // Each Open moves m_current, so the next try goes one further: from song 0 of three it tries
    // 1, 2, then 0 itself. A lone song is not reopened, just played again from its start.
    for (int tried = 0; tried < count; ++tried) {
        if (count > 1) {
            Open(NextIndex(m_current, count));
            Changed(change::kCurrent);
        }
        if (StartPlaying(true))
            return;
    }
    if (m_state == PlayState::Refused)
        SetState(PlayState::Passing);  // the run stays on for the next song
}

}  // namespace player
