/*
 * Turns each loader event into a lambda whose captures are filled on the calling thread and whose
 * body runs later, when the handler processes its pending events. No lambda touches the SongRecord
 * itself, only values taken from it beforehand.
 */
#include "gui/LoadView.h"

#include <wx/event.h>

namespace {

// A copy of its own for the other thread: the copy is all that crosses.
wxString Copy(const wxString& text)
{
    // Building from the bare character pointer makes a fresh buffer, and stops at the first null
    // character.
    return wxString(text.wc_str());
}

}  // namespace

void LoadListenerOnGui::Started(int loader, const SongRecord& song)
{
    // A local pointer, so that the lambda does not capture `this`: a queued call needs the view
    // alive, not this listener.
    LoadView* view = &m_view;
    m_handler.CallAfter([view, loader, id = song.id, title = song.Title()] {
        view->LoadStarted(loader, id, title);
    });
}

void LoadListenerOnGui::Found(int loader, const SongRecord& song)
{
    LoadView* view = &m_view;
    m_handler.CallAfter([view, loader, id = song.id] { view->LoadFound(loader, id); });
}

void LoadListenerOnGui::Progress(int loader, SongId song, int percent)
{
    LoadView* view = &m_view;
    // Nothing is merged or clamped: three reports queue three calls.
    m_handler.CallAfter([view, loader, song, percent] { view->LoadProgress(loader, song, percent); });
}

void LoadListenerOnGui::Status(int loader, SongId song, const wxString& text)
{
    LoadView* view = &m_view;
    m_handler.CallAfter([view, loader, song, text = Copy(text)] { view->LoadStatus(loader, song, text); });
}

void LoadListenerOnGui::Finished(int loader, const SongRecord& song)
{
    LoadView* view = &m_view;
    m_handler.CallAfter([view, loader, id = song.id] { view->LoadFinished(loader, id); });
}

void LoadListenerOnGui::Failed(int loader, const SongRecord& song, const wxString& reason)
{
    LoadView* view = &m_view;
    // The title travels along because the record may be deleted before the failure is shown.
    m_handler.CallAfter([view, loader, id = song.id, title = song.Title(), reason = Copy(reason)] {
        view->LoadFailed(loader, id, title, reason);
    });
}

void LoadListenerOnGui::Cancelled(int loader, const SongRecord& song)
{
    LoadView* view = &m_view;
    m_handler.CallAfter([view, loader, id = song.id] { view->LoadCancelled(loader, id); });
}
