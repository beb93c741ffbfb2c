#include "session/Session.h"

#include "loading/LoadQueue.h"
#include "net/ModuleHttpLibrary.h"
#include "player/EngineSoundOutput.h"
#include "player/Player.h"
#include "session/WxDispatcher.h"

namespace {

// A copy of its own for the other thread: the copy is all that crosses.
wxString Copy(const wxString& text)
{
    return wxString(text.wc_str());
}

}  // namespace

Session::Session(SessionOptions options)
    : m_ownDispatcher(options.dispatcher ? nullptr : std::make_unique<WxDispatcher>()),
      m_dispatcher(options.dispatcher ? *options.dispatcher : *m_ownDispatcher),
      m_http(options.http ? *options.http : ModuleHttpLibrary()),
      m_self(std::make_shared<Session*>(this)), m_alive(m_self),
      m_sound(std::make_unique<player::EngineSoundOutput>(m_dispatcher, options.engine)),
      m_player(std::make_unique<player::Player>(*m_sound)), m_queue(std::make_unique<LoadQueue>(m_http, static_cast<LoadListener*>(this)))
{
    // The playlist deletes songs through the queue that owns them.
    m_player->SetDeleteHandler([this](SongId id) { m_queue->Delete(id); });
}

Session::~Session()
{
    // Work already posted does nothing from here on.
    m_self.reset();
    // The loads end (their threads joined) and the songs go; then the
    // model, which no longer names them, and the sound, whose engine thread
    // ends with it.
    m_queue.reset();
    m_player.reset();
    m_sound.reset();
    m_ownDispatcher.reset();
}

template <typename Work>
void Session::OnOwnerThread(Work work)
{
    m_dispatcher.Post([self = m_alive, work = std::move(work)] {
        if (const auto session = self.lock())
            work(**session);
    });
}

void Session::Drop(SongId song)
{
    const int index = m_player->IndexOf(song);
    if (index == -1)
        m_queue->Delete(song);  // deleted meanwhile, or never found: the queue's alone
    else
        m_player->Delete(index);  // the player moves on or stops if it was current
}

void Session::Started(int loader, const SongRecord& song)
{
    OnOwnerThread([loader, id = song.id, title = song.Title()](Session& session) {
        session.m_views.ForEach([&](LoadView& view) { view.LoadStarted(loader, id, title); });
    });
}

void Session::Found(int loader, const SongRecord& song)
{
    OnOwnerThread([loader, id = song.id](Session& session) {
        // Its bytes begin to arrive: it joins the playlist.
        if (SongRecord* record = session.m_queue->Find(id))
            session.m_player->Add(*record);
        session.m_views.ForEach([&](LoadView& view) { view.LoadFound(loader, id); });
    });
}

void Session::Progress(int loader, SongId song, int percent)
{
    OnOwnerThread([loader, song, percent](Session& session) {
        session.m_player->SongArrived(song, percent);
        session.m_views.ForEach([&](LoadView& view) { view.LoadProgress(loader, song, percent); });
    });
}

void Session::Status(int loader, SongId song, const wxString& text)
{
    OnOwnerThread([loader, song, text = Copy(text)](Session& session) {
        session.m_views.ForEach([&](LoadView& view) { view.LoadStatus(loader, song, text); });
    });
}

void Session::Finished(int loader, const SongRecord& song)
{
    OnOwnerThread([loader, id = song.id](Session& session) {
        session.m_player->SongComplete(id);
        session.m_views.ForEach([&](LoadView& view) { view.LoadFinished(loader, id); });
    });
}

void Session::Failed(int loader, const SongRecord& song, const wxString& reason)
{
    OnOwnerThread([loader, id = song.id, title = song.Title(), reason = Copy(reason)](Session& session) {
        session.Drop(id);
        session.m_views.ForEach([&](LoadView& view) { view.LoadFailed(loader, id, title, reason); });
    });
}

void Session::Cancelled(int loader, const SongRecord& song)
{
    OnOwnerThread([loader, id = song.id](Session& session) {
        session.Drop(id);
        session.m_views.ForEach([&](LoadView& view) { view.LoadCancelled(loader, id); });
    });
}
