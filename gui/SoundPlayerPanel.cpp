/*
 * Turns clicks and slider moves into calls on the player model, and redraws from the model's
 * answers. The button handlers change no control themselves: the model tells its changes through
 * OnPlayerChanged, whose bits choose which parts are drawn again. A drag of the position thumb is
 * the exception, since its target is kept in the panel and shown at once, and reaches the model
 * only when the drag ends. Two timers serve this: one moves the position along while the model
 * says it moves, the other watches for the end of a drag. m_seeking keeps model changes and the
 * position timer from moving the thumb under the user's hand.
 */
#include "gui/SoundPlayerPanel.h"

#include "gui/AccessibleName.h"
#include "gui/PictureButton.h"
#include "model/PlayerMath.h"
#include "player/Player.h"

#include "resources/player/next.xpm"
#include "resources/player/next_disabled.xpm"
#include "resources/player/next_hover.xpm"
#include "resources/player/pause.xpm"
#include "resources/player/pause_disabled.xpm"
#include "resources/player/pause_hover.xpm"
#include "resources/player/play.xpm"
#include "resources/player/play_disabled.xpm"
#include "resources/player/play_hover.xpm"
#include "resources/player/previous.xpm"
#include "resources/player/previous_disabled.xpm"
#include "resources/player/previous_hover.xpm"
#include "resources/player/stop.xpm"
#include "resources/player/stop_disabled.xpm"
#include "resources/player/stop_hover.xpm"

#include <wx/bmpbuttn.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/timer.h>

// Identifiers come before the event table that copies them.
const long SoundPlayerPanel::ID_POSITION = wxNewId();
const long SoundPlayerPanel::ID_VOLUME = wxNewId();
const long SoundPlayerPanel::ID_PLAY = wxNewId();
const long SoundPlayerPanel::ID_STOP = wxNewId();
const long SoundPlayerPanel::ID_PREVIOUS = wxNewId();
const long SoundPlayerPanel::ID_NEXT = wxNewId();

wxBEGIN_EVENT_TABLE(SoundPlayerPanel, wxPanel)
    EVT_BUTTON(SoundPlayerPanel::ID_PLAY, SoundPlayerPanel::OnPlayPause)
    EVT_BUTTON(SoundPlayerPanel::ID_STOP, SoundPlayerPanel::OnStop)
    EVT_BUTTON(SoundPlayerPanel::ID_PREVIOUS, SoundPlayerPanel::OnPreviousButton)
    EVT_BUTTON(SoundPlayerPanel::ID_NEXT, SoundPlayerPanel::OnNextButton)
    EVT_COMMAND_SCROLL(SoundPlayerPanel::ID_VOLUME, SoundPlayerPanel::OnVolume)
    EVT_COMMAND_SCROLL(SoundPlayerPanel::ID_POSITION, SoundPlayerPanel::OnPosition)
wxEND_EVENT_TABLE()

namespace {

// In milliseconds: the position is shown 8 times a second while it moves, and a held drag looks at
// the mouse button 20 times a second.
const unsigned kTimerMs = 125;
const unsigned kReleaseWatchMs = 50;

void ShowError(const wxString& message)
{
    wxMessageBox(message, "Erreur", wxOK | wxICON_ERROR, nullptr);
}

// The audio output would not open: says so, in SDL's own words for why.
wxString SoundOutputFailure(const wxString& why)
{
    // With no reason given the sentence ends in " !"; otherwise the reason follows a colon on a
    // line of its own.
    const wxString failed = L"Impossible de démarrer la sortie son";
    return why.empty() ? failed + " !" : failed + " :\n" + why;
}

}  // namespace

// Builds the controls, then the timers, and connects to the model last, because OnPlayerChanged
// uses them all without checking for null.
SoundPlayerPanel::SoundPlayerPanel(wxWindow* parent, wxWindowID id, player::Player& model)
    : wxPanel(parent, id, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel"), m_model(model),
      m_titleText(nullptr), m_positionText(nullptr), m_positionSlider(nullptr), m_volumeSlider(nullptr),
      m_btnPlay(nullptr), m_btnStop(nullptr), m_btnNext(nullptr), m_btnPrevious(nullptr),
      m_positionTimer(nullptr), m_releaseTimer(nullptr), m_seeking(false), m_seekingHere(false), m_showsPause(false),
      m_seekTarget(0)
{
    auto* box = new wxStaticBoxSizer(wxHORIZONTAL, this, "Sound player : ");

    auto* left = new wxBoxSizer(wxVERTICAL);
    m_titleText = new wxStaticText(this, wxID_ANY, "- - -", wxDefaultPosition, wxDefaultSize, 0, "staticText");
    left->Add(m_titleText, 0, wxEXPAND | wxLEFT | wxRIGHT, 5);
    // The range stays 0 to 1000 whatever the song's length, so a new song never changes it.
    // Positions are converted against LengthMs both ways: in a song of 240000 ms, 500 stands for
    // 120000 ms and one step for 240 ms.
    m_positionSlider = new wxSlider(this, ID_POSITION, 0, 0, 1000, wxDefaultPosition, wxDefaultSize,
                                    wxSL_HORIZONTAL, wxDefaultValidator, "slider");
    m_positionSlider->Disable();
    SetAccessibleName(m_positionSlider, "Position");
    left->Add(m_positionSlider, 0, wxEXPAND | wxALL, 0);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    m_btnPlay = MakePictureButton(this, ID_PLAY, play_xpm, play_disabled_xpm, play_hover_xpm, "Mettre en route le lecteur");
    buttons->Add(m_btnPlay, 0, wxLEFT | wxRIGHT, 5);
    m_btnStop = MakePictureButton(this, ID_STOP, stop_xpm, stop_disabled_xpm, stop_hover_xpm, L"Arrêter le lecteur");
    buttons->Add(m_btnStop, 0, wxALL, 0);
    m_btnPrevious = MakePictureButton(this, ID_PREVIOUS, previous_xpm, previous_disabled_xpm, previous_hover_xpm,
                               L"Passer au morceau précédent");
    buttons->Add(m_btnPrevious, 0, wxLEFT | wxRIGHT, 5);
    m_btnNext = MakePictureButton(this, ID_NEXT, next_xpm, next_disabled_xpm, next_hover_xpm, "Passer au morceau suivant");
    buttons->Add(m_btnNext, 0, wxRIGHT, 5);
    // The text changes several times a second: without autoresize the label keeps the width the
    // sizer gives it, instead of fitting itself to each new text.
    m_positionText = new wxStaticText(this, wxID_ANY, "Position : 00:00 / 00:00", wxDefaultPosition,
                                      wxDefaultSize, wxST_NO_AUTORESIZE, "staticText");
    buttons->Add(m_positionText, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    left->Add(buttons, 0, wxEXPAND | wxALL, 0);
    box->Add(left, 1, wxEXPAND | wxALL, 0);

    auto* right = new wxBoxSizer(wxVERTICAL);
    auto* volumeLabel = new wxStaticText(this, wxID_ANY, "Volume", wxDefaultPosition, wxDefaultSize,
                                         wxALIGN_CENTRE | wxST_NO_AUTORESIZE);
    right->Add(volumeLabel, 0, wxEXPAND | wxALL, 0);
    // This slider counts in the model's own volume steps, so values pass between the two without
    // conversion.
    m_volumeSlider = new wxSlider(this, ID_VOLUME, model.Volume(), 0, player::Player::kVolumeSteps, wxDefaultPosition, wxSize(75, -1), wxSL_HORIZONTAL,
                                  wxDefaultValidator, "slider");
    m_volumeSlider->Disable();
    SetAccessibleName(m_volumeSlider, "Volume");
    right->Add(m_volumeSlider, 0, wxEXPAND | wxALL, 0);
    auto* limits = new wxBoxSizer(wxHORIZONTAL);
    auto* minLabel = new wxStaticText(this, wxID_ANY, "Min");
    limits->Add(minLabel, 1, wxEXPAND | wxALL, 0);
    auto* maxLabel = new wxStaticText(this, wxID_ANY, "Max", wxDefaultPosition, wxDefaultSize, wxALIGN_RIGHT);
    limits->Add(maxLabel, 0, wxEXPAND | wxALL, 0);
    right->Add(limits, 0, wxEXPAND | wxALL, 0);
    box->Add(right, 0, wxEXPAND | wxRIGHT, 5);  // "Max" clear of the frame's line

    SetSizer(box, true);

    // A screen reader reads the position text with the position slider, and
    // each label with the control it stands by.
    DescribeAfterLabel(m_positionSlider, m_positionText);
    TieLabel(m_titleText, {m_positionSlider});
    TieLabel(m_positionText, {m_positionSlider});
    for (wxWindow* label : {volumeLabel, minLabel, maxLabel})
        TieLabel(label, {m_volumeSlider});
    TieLabel(box->GetStaticBox(), {m_btnPlay, m_btnStop, m_btnPrevious, m_btnNext, m_positionSlider, m_volumeSlider});

    // The timers' identifiers are made here, for each panel, so their handlers are connected at
    // run time rather than listed in the static event table.
    const long timerId = wxNewId();
    m_positionTimer = new wxTimer(this, timerId);
    Connect(timerId, wxEVT_TIMER, wxTimerEventHandler(SoundPlayerPanel::OnPositionTimer));
    const long releaseTimerId = wxNewId();
    m_releaseTimer = new wxTimer(this, releaseTimerId);
    Connect(releaseTimerId, wxEVT_TIMER, wxTimerEventHandler(SoundPlayerPanel::OnReleaseTimer));

    m_modelConnection = m_model.Connect(*this);
    // Every bit but the failure's: that one would put up an error box although nothing has failed
    // yet.
    OnPlayerChanged(~player::change::kSoundFailed);  // everything shown as it stands
}

SoundPlayerPanel::~SoundPlayerPanel()
{
    // Disconnected before the timers go: a change told in between would reach StopSeeking or
    // ShowPlayback, which use them.
    m_modelConnection.Disconnect();
    delete m_positionTimer;
    delete m_releaseTimer;
}

// True only when this very call started the output. False covers two cases: it was running
// already, and nothing is said, or it failed, and the user has been told.
bool SoundPlayerPanel::InitSound()
{
    if (m_model.SoundStarted())
        return false;
    if (!m_model.StartSound()) {
        ShowError(SoundOutputFailure(wxString::FromUTF8(m_model.SoundError())));
        return false;
    }
    return true;
}

void SoundPlayerPanel::OnPlayerChanged(unsigned what)
{
    using namespace player::change;
    // This part comes before the position's: ending a drag clears m_seeking, so the real position
    // then replaces the drag's target in the same call. A pause that leaves CanSeek true lets the
    // drag go on.
    if (what & (kCurrent | kPlayback)) {
        // Another song, or the same one stopped: a drag under way is void.
        if (what & kCurrent || !m_model.CanSeek())
            StopSeeking();
        ShowTitle();
        ShowPlayback();
    }
    if (what & (kPosition | kPlayback | kCurrent | kLength)) {
        const unsigned position = m_model.PositionMs();
        // A drag shows its target; a seek made here shows it already, with
        // the thumb where the user put it.
        if (!m_seeking) {
            ShowPosition(position);
            if (!m_seekingHere)
                m_positionSlider->SetValue(PerMilleOf(position, m_model.LengthMs()));
        }
    }
    // SetValue raises no scroll event, so the volume does not come back to the model through
    // OnVolume.
    if (what & kVolume)
        m_volumeSlider->SetValue(m_model.Volume());
    if (what & kSoundFailed) {
        // Said once the model's operation is over; play tries again.
        CallAfter([message = SoundOutputFailure(wxString::FromUTF8(m_model.SoundError()))] { ShowError(message); });
    }
}

// A negative index means no song is in the player, and SongAt must not be asked for it.
void SoundPlayerPanel::ShowTitle()
{
    const int current = m_model.Current();
    // A title is plain text: an "&" in it is no mnemonic.
    m_titleText->SetLabelText(current < 0 ? wxString("- - -") : m_model.SongAt(current).Title());
}

void SoundPlayerPanel::ShowPlayback()
{
    m_volumeSlider->Enable(m_model.SoundStarted());
    m_positionSlider->Enable(m_model.CanSeek());
    m_btnPlay->Enable(m_model.CanPlay());
    m_btnStop->Enable(m_model.CanStop());
    m_btnPrevious->Enable(m_model.CanStep());
    m_btnNext->Enable(m_model.CanStep());

    // The play button offers what a click on it does.
    const bool pause = m_model.State() == player::PlayState::Playing || m_model.IsWaiting();
    // This runs at every playback change, so the pictures are set only when they differ from those
    // shown. m_showsPause starts false to match the play pictures given at construction.
    if (pause != m_showsPause) {
        if (pause)
            SetPictures(m_btnPlay, pause_xpm, pause_disabled_xpm, pause_hover_xpm);
        else
            SetPictures(m_btnPlay, play_xpm, play_disabled_xpm, play_hover_xpm);
        m_showsPause = pause;
    }
    // Tested in this order, so a song waiting for bytes offers pause whatever its other state. A
    // state that matches no branch keeps the tip it had.
    if (pause)
        m_btnPlay->SetToolTip("Mettre le player en pause");
    else if (m_model.IsPaused())
        m_btnPlay->SetToolTip("Remettre en route le player depuis la position courante");
    else if (m_model.IsStopped())
        m_btnPlay->SetToolTip(L"Mettre en route le lecteur depuis le début du morceau");
    else if (m_model.IsRefused())
        m_btnPlay->SetToolTip("Mettre en route le lecteur");

    // A running timer is left alone, since Start would begin its interval afresh: changes told
    // every 100 ms would then keep a 125 ms timer from ever firing.
    if (m_model.PositionMoves()) {
        if (!m_positionTimer->IsRunning())
            m_positionTimer->Start(kTimerMs, wxTIMER_CONTINUOUS);
    } else {
        m_positionTimer->Stop();
    }
}

void SoundPlayerPanel::OnPlayPause(wxCommandEvent&)
{
    m_model.PlayPause();
}

void SoundPlayerPanel::OnStop(wxCommandEvent&)
{
    m_model.Stop();
}

void SoundPlayerPanel::OnPreviousButton(wxCommandEvent&)
{
    m_model.Previous();
}

void SoundPlayerPanel::OnNextButton(wxCommandEvent&)
{
    m_model.Next();
}

// Bound to every kind of scroll event, so the volume follows the thumb during a drag and not just
// at its release.
void SoundPlayerPanel::OnVolume(wxScrollEvent&)
{
    m_model.SetVolume(m_volumeSlider->GetValue());
}

void SoundPlayerPanel::OnPosition(wxScrollEvent& event)
{
    if (!m_model.CanSeek())
        return;
    // Taken from the event, in thousandths, and turned into milliseconds: 250 in a song of 200000
    // ms gives 50000.
    const unsigned target = PositionAtPerMille(event.GetPosition(), m_model.LengthMs());
    ShowPosition(target);
    // Only a drag of the thumb holds the seek back, showing the target, until
    // the button is up. A click on the track (a page step, a jump to either
    // end) comes while the button is down too, but nothing follows it on
    // GTK: it seeks at once, like keys and the wheel.
    if (event.GetEventType() == wxEVT_SCROLL_THUMBTRACK && wxGetMouseState().LeftIsDown()) {
        m_seeking = true;
        m_seekTarget = target;
        // Each move of the thumb starts the watch afresh, so the button is first looked at 50 ms
        // after the last move.
        m_releaseTimer->Start(kReleaseWatchMs, wxTIMER_CONTINUOUS);
        return;
    }
    // The event that ends a drag arrives here too, since it is no THUMBTRACK: SeekTo clears the
    // held drag and sends the final target, and the release timer finds nothing left to do.
    SeekTo(target);
}

void SoundPlayerPanel::OnReleaseTimer(wxTimerEvent&)
{
    // The drag's release normally seeks first; this is for one whose end the
    // toolkit never tells.
    if (m_seeking && wxGetMouseState().LeftIsDown())
        return;
    if (m_seeking)
        SeekTo(m_seekTarget);
    StopSeeking();
}

// The drag is ended first, so that a change the model tells during its SeekTo finds m_seeking
// false and updates the text. m_seekingHere is true for that call alone: it keeps the thumb where
// the user left it, where converting the position back to thousandths could shift it by a step.
void SoundPlayerPanel::SeekTo(unsigned positionMs)
{
    StopSeeking();
    m_seekingHere = true;
    m_model.SeekTo(positionMs);
    m_seekingHere = false;
}

// Drops the held target without seeking; harmless when no drag is under way, as stopping a stopped
// timer does nothing.
void SoundPlayerPanel::StopSeeking()
{
    m_seeking = false;
    m_releaseTimer->Stop();
}

void SoundPlayerPanel::OnPositionTimer(wxTimerEvent&)
{
    if (m_seeking)
        return;  // a drag shows its target
    const unsigned position = m_model.PositionNow();
    ShowPosition(position);
    m_positionSlider->SetValue(PerMilleOf(position, m_model.LengthMs()));
}

// While the model waits for bytes, the loading text stands in for the time, except during a drag,
// when the user needs to see the target.
void SoundPlayerPanel::ShowPosition(unsigned positionMs)
{
    // Playback caught up with the download: it goes on as bytes arrive.
    if (m_model.IsWaiting() && !m_seeking) {
        m_positionText->SetLabel(L"Chargement...");
        return;
    }
    m_positionText->SetLabel(FormatPlayerPosition(positionMs, m_model.LengthMs()));
}
