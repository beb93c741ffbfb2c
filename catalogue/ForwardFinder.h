#pragma once
#include <wx/string.h>

// Finds the first occurrence of a needle at or after a position that only
// moves forward through a text, reusing the last answer while it holds, so
// that a whole scan reads the text about once per needle however many
// entries it holds.
class ForwardFinder
{
public:
    ForwardFinder(const wxString& text, const wxString& needle) : m_text(text), m_needle(needle) {}

    // wxString::npos when there is none.
    size_t Find(size_t from)
    {
        if (!m_valid || from < m_from || (m_at != wxString::npos && m_at < from)) {
            m_from = from;
            m_at = from > m_text.length() ? wxString::npos : m_text.find(m_needle, from);
            m_valid = true;
        }
        return m_at;
    }

private:
    const wxString& m_text;
    const wxString m_needle;
    bool m_valid = false;
    size_t m_from = 0;
    size_t m_at = wxString::npos;
};
