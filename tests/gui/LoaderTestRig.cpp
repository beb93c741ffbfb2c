#include "LoaderTestRig.h"

#include "GuiTestSupport.h"
#include "catalogue/ServiceHost.h"
#include "gui/LoaderPanel.h"
#include "loading/LoaderEvents.h"
#include "loading/LoaderThread.h"
#include "model/SongRecord.h"

#include <wx/eventfilter.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>

namespace {

std::string NameOf(wxEventType type)
{
    if (type == EVT_LOADER_FOUND)
        return "found";
    if (type == EVT_LOADER_FINISHED)
        return "finished";
    if (type == EVT_LOADER_FAILED)
        return "failed";
    if (type == EVT_LOADER_CANCELLED)
        return "cancelled";
    return {};
}

}  // namespace

wxBEGIN_EVENT_TABLE(LoaderTestFrame, wxFrame)
    EVT_COMMAND(wxID_ANY, EVT_LOADER_FOUND, LoaderTestFrame::OnLoaderEvent)
    EVT_COMMAND(wxID_ANY, EVT_LOADER_FINISHED, LoaderTestFrame::OnLoaderEvent)
    EVT_COMMAND(wxID_ANY, EVT_LOADER_FAILED, LoaderTestFrame::OnLoaderEvent)
    EVT_COMMAND(wxID_ANY, EVT_LOADER_CANCELLED, LoaderTestFrame::OnLoaderEvent)
wxEND_EVENT_TABLE()

LoaderTestFrame::LoaderTestFrame() : wxFrame(nullptr, wxID_ANY, "loader test", wxDefaultPosition, wxSize(500, 300))
{
}

void LoaderTestFrame::OnLoaderEvent(wxCommandEvent& event)
{
    risen.push_back(NameOf(event.GetEventType()));
}

// Sees every event once, before anyone handles it, so also those the panel
// keeps to itself.
struct LoaderTestRig::Recorder : wxEventFilter
{
    int panelId = wxID_NONE;
    std::vector<std::string> events;
    std::vector<wxString> statusTexts;
    wxString failureReason;
    int gaugeUpdates = 0;

    int FilterEvent(wxEvent& event) override
    {
        if (event.GetId() != panelId)
            return Event_Skip;
        if (event.GetEventType() == wxEVT_THREAD) {
            auto& progress = static_cast<wxThreadEvent&>(event);
            if (progress.GetInt() == LoaderThread::LOADER_SHOW_GAUGE)
                ++gaugeUpdates;
            else
                statusTexts.push_back(progress.GetString());
        } else {
            const std::string name = NameOf(event.GetEventType());
            if (!name.empty())
                events.push_back(name);
            if (name == "failed")
                failureReason = static_cast<wxCommandEvent&>(event).GetString();
        }
        return Event_Skip;
    }
};

LoaderTestRig::LoaderTestRig() : m_recorder(std::make_unique<Recorder>())
{
    SetServiceHostForTesting(server.HostPort());
    frame = new LoaderTestFrame();
    panel = new LoaderPanel(frame, wxID_ANY, L"Chargement fichier (thread 1) : ");
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(panel, 0, wxEXPAND);
    frame->SetSizer(sizer);
    frame->Show();
    m_recorder->panelId = panel->GetId();
    wxEvtHandler::AddFilter(m_recorder.get());
}

LoaderTestRig::~LoaderTestRig()
{
    if (frame)
        DestroyAndWait(frame);
    wxEvtHandler::RemoveFilter(m_recorder.get());
}

std::string LoaderTestRig::BaseUrl(const std::string& id) const
{
    return server.Url("/r/" + id + "/");
}

void LoaderTestRig::ServeEntry(const std::string& id, const std::string& title, const std::string& path,
                               const TestResponse& file)
{
    server.Serve("/open/" + id, "<html><body><a href=\"javascript:openRadio('" + BaseUrl(id) +
                                    "?autoplay=')\">Ecouter</a></body></html>");
    server.Serve("/r/" + id + "/sounds/playlist.php",
                 "<playlist><track title=\"Intro\" path=\"files/intro.mp3\"/>\n<track title=\"" + title +
                     "\" path=\"" + path + "\"/></playlist>");
    if (path.find("://") == std::string::npos)
        server.Serve("/r/" + id + "/" + path, file);
}

SongRecord* LoaderTestRig::NewRecord(const wxString& id, const wxString& title)
{
    m_records.push_back(std::make_unique<SongRecord>());
    SongRecord* record = m_records.back().get();
    record->url = id;
    record->title = title;
    return record;
}

const std::vector<std::string>& LoaderTestRig::Events() const
{
    return m_recorder->events;
}

wxString LoaderTestRig::FailureReason() const
{
    return m_recorder->failureReason;
}

int LoaderTestRig::GaugeUpdates() const
{
    return m_recorder->gaugeUpdates;
}

const std::vector<wxString>& LoaderTestRig::StatusTexts() const
{
    return m_recorder->statusTexts;
}

bool LoaderTestRig::Ended() const
{
    return !Events().empty() && Events().back() != "found";
}

void LoaderTestRig::ClearEvents()
{
    m_recorder->events.clear();
    m_recorder->statusTexts.clear();
    m_recorder->failureReason.clear();
    m_recorder->gaugeUpdates = 0;
    frame->risen.clear();
}

bool LoaderTestRig::WaitForEnd(int ms)
{
    // The panel handles the end event right after the filter has seen it.
    return WaitFor([this] { return Ended() && !panel->IsBusy(); }, ms);
}

DialogAnswerer::DialogAnswerer(std::function<int()> answer) : m_answer(std::move(answer))
{
    Register();
}

int DialogAnswerer::Enter(wxDialog* dialog)
{
    captions.push_back(dialog->GetTitle());
    if (auto* box = dynamic_cast<wxMessageDialog*>(dialog))
        messages.push_back(box->GetMessage());
    return m_answer();
}
