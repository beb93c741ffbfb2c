#include "gui/SoundPlayerPanel.h"

#include "gui/AccessibleName.h"
#include "gui/PictureButton.h"
#include "gui/PlayerEvents.h"
#include "model/PlayerMath.h"
#include "sound/SoundChannel.h"
#include "sound/SoundStream.h"
#include "sound/SoundSystem.h"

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

const unsigned kTimerMs = 125;
const unsigned kReleaseWatchMs = 50;
const int kMaxChannels = 10;

void ShowError(const wxString& message)
{
    wxMessageBox(message, "Erreur", wxOK | wxICON_ERROR, nullptr);
}

// The audio output would not open: says so, in SDL's own words for why.
wxString SoundOutputFailure(const wxString& why)
{
    const wxString failed = L"Impossible de démarrer la sortie son (SDL2_mixer)";
    return why.empty() ? failed + " !" : failed + " :\n" + why;
}

}  // namespace

SoundPlayerPanel::SoundPlayerPanel(wxWindow* parent, wxWindowID id)
    : wxPanel(parent, id, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel"),
      m_titleText(nullptr), m_positionText(nullptr), m_positionSlider(nullptr), m_volumeSlider(nullptr),
      m_btnPlay(nullptr), m_btnStop(nullptr), m_btnNext(nullptr), m_btnPrevious(nullptr),
      m_positionTimer(nullptr), m_releaseTimer(nullptr), m_started(false), m_loaded(false), m_seeking(false),
      m_playing(false), m_paused(false), m_length(0), m_seekTarget(0), m_data(nullptr), m_system(nullptr),
      m_sound(nullptr), m_channel(nullptr)
{
    auto* box = new wxStaticBoxSizer(wxHORIZONTAL, this, "Sound player : ");

    auto* left = new wxBoxSizer(wxVERTICAL);
    m_titleText = new wxStaticText(this, wxID_ANY, "- - -", wxDefaultPosition, wxDefaultSize, 0, "staticText");
    left->Add(m_titleText, 0, wxEXPAND | wxLEFT | wxRIGHT, 5);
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
    m_positionText = new wxStaticText(this, wxID_ANY, "Position : 00:00 / 00:00", wxDefaultPosition,
                                      wxDefaultSize, wxST_NO_AUTORESIZE, "staticText");
    buttons->Add(m_positionText, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    left->Add(buttons, 0, wxEXPAND | wxALL, 0);
    box->Add(left, 1, wxEXPAND | wxALL, 0);

    auto* right = new wxBoxSizer(wxVERTICAL);
    right->Add(new wxStaticText(this, wxID_ANY, "Volume", wxDefaultPosition, wxDefaultSize,
                                wxALIGN_CENTRE | wxST_NO_AUTORESIZE),
               0, wxEXPAND | wxALL, 0);
    m_volumeSlider = new wxSlider(this, ID_VOLUME, 127, 0, 255, wxDefaultPosition, wxSize(75, -1), wxSL_HORIZONTAL,
                                  wxDefaultValidator, "slider");
    m_volumeSlider->Disable();
    SetAccessibleName(m_volumeSlider, "Volume");
    right->Add(m_volumeSlider, 0, wxEXPAND | wxALL, 0);
    auto* limits = new wxBoxSizer(wxHORIZONTAL);
    limits->Add(new wxStaticText(this, wxID_ANY, "Min"), 1, wxEXPAND | wxALL, 0);
    limits->Add(new wxStaticText(this, wxID_ANY, "Max", wxDefaultPosition, wxDefaultSize, wxALIGN_RIGHT), 0,
                wxEXPAND | wxALL, 0);
    right->Add(limits, 0, wxEXPAND | wxALL, 0);
    box->Add(right, 0, wxEXPAND | wxRIGHT, 5);  // "Max" clear of the frame's line

    SetSizer(box, true);

    const long timerId = wxNewId();
    m_positionTimer = new wxTimer(this, timerId);
    Connect(timerId, wxEVT_TIMER, wxTimerEventHandler(SoundPlayerPanel::OnPositionTimer));
    const long releaseTimerId = wxNewId();
    m_releaseTimer = new wxTimer(this, releaseTimerId);
    Connect(releaseTimerId, wxEVT_TIMER, wxTimerEventHandler(SoundPlayerPanel::OnReleaseTimer));
}

SoundPlayerPanel::~SoundPlayerPanel()
{
    delete m_positionTimer;
    delete m_releaseTimer;
    // Frees the stream and its channel with it; the song's bytes are the
    // caller's.
    if (m_system)
        m_system->Release();
}

bool SoundPlayerPanel::InitSound()
{
    if (m_started)
        return false;
    if (sound::System::Create(&m_system) != sound::Result::Ok) {
        m_system = nullptr;
        ShowError(L"Impossible de démarrer le système son (SDL2_mixer) !");
        return false;
    }
    if (m_system->Init(kMaxChannels) != sound::Result::Ok) {
        ShowError(SoundOutputFailure(wxString::FromUTF8(m_system->OutputError())));
        m_system->Close();
        // Nothing else would ever free it.
        m_system->Release();
        m_system = nullptr;
        return false;
    }
    m_started = true;
    m_volumeSlider->Enable();
    return true;
}

void SoundPlayerPanel::ForgetSound()
{
    m_positionTimer->Stop();
    m_channel = nullptr;
    m_sound = nullptr;
    // The block identified the stream that is gone.
    m_data = nullptr;
    m_paused = false;
    StopSeeking();
}

bool SoundPlayerPanel::SetSound(const char* data, unsigned length, const wxString& title)
{
    if (m_data && m_data == data)
        return true;
    if (m_sound) {
        if (m_sound->Release() != sound::Result::Ok)
            return false;
        ForgetSound();
    }

    if (!data) {
        m_titleText->SetLabel("- - -");
        m_positionText->SetLabel("Position : 00:00 / 00:00");
        m_data = nullptr;
        m_loaded = false;
    } else {
        if (!m_started || m_system->CreateStream(data, length, &m_sound) != sound::Result::Ok) {
            m_sound = nullptr;
            ShowRefused(title);
            return false;
        }
        m_data = data;
        // A title is plain text: an "&" in it is no mnemonic.
        m_titleText->SetLabelText(title);
        m_positionSlider->SetValue(0);
        m_length = 0;
        m_sound->GetLengthMs(&m_length);
        ShowPosition(0);
        m_loaded = true;
    }
    m_playing = false;
    m_paused = false;
    return true;
}

void SoundPlayerPanel::ShowRefused(const wxString& title)
{
    m_loaded = false;
    m_length = 0;
    m_titleText->SetLabelText(title);
    ShowPosition(0);
    m_positionSlider->SetValue(0);
    m_positionSlider->Disable();
    ShowPlayPictures();
    m_btnPlay->SetToolTip("Mettre en route le lecteur");
    m_btnStop->Disable();
    // m_playing stays as it was: a run of songs goes on past this one, and
    // the listening page plays the next song it is given.
}

bool SoundPlayerPanel::Play(bool fromStart)
{
    if (!m_loaded || !m_sound)
        return false;
    // A paused song goes on in its own channel; otherwise a fresh one waits
    // paused at the start.
    if (!m_paused && m_system->PlayStream(m_sound, true, &m_channel) != sound::Result::Ok)
        m_channel = nullptr;
    m_positionSlider->Enable();
    if (fromStart)
        m_positionSlider->SetValue(0);
    if (m_channel) {
        m_channel->SetVolume(m_volumeSlider->GetValue() / 255.0f);
        m_channel->SetPositionMs(PositionAtPerMille(m_positionSlider->GetValue(), m_length));
        m_channel->SetPaused(false);
    }
    m_playing = true;
    m_paused = false;
    m_positionTimer->Start(kTimerMs, wxTIMER_CONTINUOUS);

    ShowPausePictures();
    m_btnPlay->SetToolTip("Mettre le player en pause");
    m_btnPlay->Enable();
    m_btnStop->Enable();
    return true;
}

void SoundPlayerPanel::Stop()
{
    if (!m_loaded || !m_sound || !m_channel)
        return;
    m_positionTimer->Stop();
    m_channel->SetPaused(true);
    m_positionSlider->SetValue(0);
    m_positionSlider->Disable();
    m_channel->Stop();
    m_playing = false;
    m_paused = false;
    StopSeeking();

    ShowPlayPictures();
    m_btnPlay->Enable();
    m_btnPlay->SetToolTip(L"Mettre en route le lecteur depuis le début du morceau");
    m_btnStop->Disable();
    ShowPosition(0);
}

wxString SoundPlayerPanel::GetSongTitle() const
{
    return m_titleText->GetLabelText();
}

unsigned SoundPlayerPanel::GetPositionMs() const
{
    unsigned position = 0;
    if (m_channel)
        m_channel->GetPositionMs(&position);
    return position;
}

void SoundPlayerPanel::SetTitle(const wxString& text)
{
    m_titleText->SetLabelText(text);
}

void SoundPlayerPanel::SetButtonsState(unsigned mask)
{
    m_btnPlay->Enable((mask & PLAYER_BTN_PLAY) != 0);
    m_btnStop->Enable((mask & PLAYER_BTN_STOP) != 0);
    m_btnPrevious->Enable((mask & PLAYER_BTN_PREVIOUS) != 0);
    m_btnNext->Enable((mask & PLAYER_BTN_NEXT) != 0);
}

void SoundPlayerPanel::OnPlayPause(wxCommandEvent&)
{
    if (m_paused) {
        Play(false);
    } else if (m_playing && m_loaded) {
        ShowPlayPictures();
        m_btnPlay->SetToolTip("Remettre en route le player depuis la position courante");
        m_paused = true;
        if (m_channel)
            m_channel->SetPaused(true);
        m_positionTimer->Stop();
    } else {
        Play(true);
    }
}

void SoundPlayerPanel::OnStop(wxCommandEvent&)
{
    Stop();
}

wxCommandEvent SoundPlayerPanel::MakePlayerEvent(wxEventType type)
{
    wxCommandEvent event(type, GetId());
    event.SetEventObject(this);
    return event;
}

void SoundPlayerPanel::OnPreviousButton(wxCommandEvent&)
{
    wxCommandEvent event = MakePlayerEvent(EVT_PLAYER_PREVIOUS);
    GetEventHandler()->ProcessEvent(event);
}

void SoundPlayerPanel::OnNextButton(wxCommandEvent&)
{
    wxCommandEvent event = MakePlayerEvent(EVT_PLAYER_NEXT);
    GetEventHandler()->ProcessEvent(event);
}

void SoundPlayerPanel::OnVolume(wxScrollEvent&)
{
    if (m_channel)
        m_channel->SetVolume(m_volumeSlider->GetValue() / 255.0f);
}

void SoundPlayerPanel::OnPosition(wxScrollEvent& event)
{
    if (!m_channel)
        return;
    const unsigned target = PositionAtPerMille(event.GetPosition(), m_length);
    ShowPosition(target);
    // Only a drag of the thumb holds the seek back, showing the target, until
    // the button is up. A click on the track (a page step, a jump to either
    // end) comes while the button is down too, but nothing follows it on
    // GTK: it seeks at once, like keys and the wheel.
    if (event.GetEventType() == wxEVT_SCROLL_THUMBTRACK && wxGetMouseState().LeftIsDown()) {
        m_seeking = true;
        m_seekTarget = target;
        m_releaseTimer->Start(kReleaseWatchMs, wxTIMER_CONTINUOUS);
        return;
    }
    SeekTo(target);
}

void SoundPlayerPanel::OnReleaseTimer(wxTimerEvent&)
{
    // The drag's release normally seeks first; this is for one whose end the
    // toolkit never tells.
    if (m_seeking && wxGetMouseState().LeftIsDown())
        return;
    if (m_seeking && m_channel)
        SeekTo(m_seekTarget);
    StopSeeking();
}

void SoundPlayerPanel::SeekTo(unsigned positionMs)
{
    StopSeeking();
    m_channel->SetPositionMs(positionMs);
}

void SoundPlayerPanel::StopSeeking()
{
    m_seeking = false;
    m_releaseTimer->Stop();
}

void SoundPlayerPanel::OnPositionTimer(wxTimerEvent&)
{
    if (!m_channel || m_seeking)
        return;
    unsigned position = 0;
    m_channel->GetPositionMs(&position);
    m_positionSlider->SetValue(PerMilleOf(position, m_length));
    ShowPosition(position);
    if (position == m_length) {
        m_positionTimer->Stop();
        m_channel->Stop();
        m_paused = false;
        // Queued: the parent loads the next song after this handler is done.
        GetEventHandler()->AddPendingEvent(MakePlayerEvent(EVT_PLAYER_SONG_END));
    }
}

void SoundPlayerPanel::ShowPlayPictures()
{
    SetPictures(m_btnPlay, play_xpm, play_disabled_xpm, play_hover_xpm);
}

void SoundPlayerPanel::ShowPausePictures()
{
    SetPictures(m_btnPlay, pause_xpm, pause_disabled_xpm, pause_hover_xpm);
}

void SoundPlayerPanel::ShowPosition(unsigned positionMs)
{
    m_positionText->SetLabel(FormatPlayerPosition(positionMs, m_length));
}
