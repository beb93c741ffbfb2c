#include "gui/ModalWatch.h"

#include <utility>

ModalWatch::ModalWatch()
{
    Register();
}

ModalWatch::~ModalWatch()
{
    Unregister();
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
    m_open.insert(dialog);
    return wxID_NONE;  // shown as usual
}

void ModalWatch::Exit(wxDialog* dialog)
{
    // Dialogs another hook answered come here without having entered.
    if (m_open.erase(dialog) == 0 || AnyOpen() || !m_then)
        return;
    // The dialog's ShowModal has not returned yet: the caller's code after
    // it runs first.
    std::function<void()> then = std::move(m_then);
    m_then = nullptr;
    m_calls.CallAfter(std::move(then));
}
