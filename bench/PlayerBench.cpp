// CPU of the program around the sound player panel: idle with the panel on
// screen, then while it plays a song (its 125 ms position timer redrawing the
// slider and the text). Needs a display; run it under xvfb-run without one.
#include "CpuTime.h"
#include "gui/SoundPlayerPanel.h"
#include "player/Player.h"
#include "player/EngineSoundOutput.h"
#include "session/WxDispatcher.h"
#include "support/Mp3Clips.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/stopwatch.h>
#include <wx/timer.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Runs the event loop for `ms` and returns the CPU used, in % of one core.
double CpuPercentWhileLooping(int ms)
{
    const double cpu = CpuSeconds();
    wxStopWatch clock;
    wxGUIEventLoop loop;
    wxTimer stop;
    stop.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { loop.Exit(); });
    stop.StartOnce(ms);
    loop.Run();
    return 100.0 * (CpuSeconds() - cpu) / (clock.Time() / 1000.0);
}

class PlayerBenchApp : public wxApp
{
public:
    bool OnInit() override
    {
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        const std::string song = MakeToneMp3(30000, 44100, 192, 2);
        m_song.bytes->Append(song.data(), song.size());
        m_song.bytes->Complete();
        m_song.SetState(SongState::Loaded);
        m_frame = new wxFrame(nullptr, wxID_ANY, "player_bench", wxDefaultPosition, wxSize(600, 170));
        m_player = new SoundPlayerPanel(m_frame, wxID_ANY, m_model);
        m_frame->Show();
        CallAfter([this] { Measure(); });
        return true;
    }

private:
    void Measure()
    {
        m_model.Add(m_song);
        if (!m_player->InitSound() || !m_model.IsLoaded()) {
            std::printf("the player does not start\n");
        } else {
            CpuPercentWhileLooping(1000);  // let the window settle
            std::printf("player_bench: CPU of the process (%% of one core, 5 s each)\n");
            std::printf("  idle, song loaded, not playing: %5.2f %%\n", CpuPercentWhileLooping(5000));
            m_model.Play();
            std::printf("  playing:                        %5.2f %%\n", CpuPercentWhileLooping(5000));
        }
        m_frame->Destroy();
    }

    SongRecord m_song{"", "30 s, stereo, 192 kbit/s"};
    WxDispatcher m_dispatcher;
    player::EngineSoundOutput m_sound{m_dispatcher};
    player::Player m_model{m_sound};
    wxFrame* m_frame = nullptr;
    SoundPlayerPanel* m_player = nullptr;
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(PlayerBenchApp);

int main(int argc, char** argv)
{
    return wxEntry(argc, argv);
}
