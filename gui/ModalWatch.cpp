/*
 * Tracks the open modal dialogs by weak reference as the toolkit's hook calls Enter and Exit, and
 * holds at most one callback until the list empties.
 */
#include "gui/ModalWatch.h"

#include <algorithm>
#include <utility>

ModalWatch::ModalWatch()
{
    Register();
}

ModalWatch::~ModalWatch()
{
    Unregister();
}

bool ModalWatch::AnyOpen()
{
    m_open.erase(std::remove_if(m_open.begin(), m_open.end(), [](const wxWeakRef<wxDialog>& d) { return !d; }),
                 m_open.end());
    return !m_open.empty();
}

void ModalWatch::WhenNoneOpen(std::function<void()> then)
{
    if (!AnyOpen()) {
        then();
        return;
    }
    m_then = std::move(then);
}

int ModalWatch::Enter(wxDialog* dialog)
{
    m_open.emplace_back(dialog);
    return wxID_NONE;  // shown as usual
}

void ModalWatch::Exit(wxDialog* dialog)
{
    // Entries whose dialog was destroyed go too, so they cannot hold the callback back.
    m_open.erase(std::remove_if(m_open.begin(), m_open.end(),
                                [dialog](const wxWeakRef<wxDialog>& d) { return !d || d.get() == dialog; }),
                 m_open.end());
    if (!m_open.empty() || !m_then)
        return;
    // The dialog's ShowModal has not returned yet: the caller's code after
    // it runs first.
    std::function<void()> then = std::move(m_then);
    // A moved-from std::function may still hold something, which a later Exit would queue again.
    m_then = nullptr;
    m_calls.CallAfter(std::move(then));
}
