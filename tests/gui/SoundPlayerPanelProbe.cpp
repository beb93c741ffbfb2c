/*
 * Checks on what the player shows and what its engine really plays, for tests to share. Looks are
 * compared with the pixels of the XPM resources and with fixed texts, sound with the engine's
 * position as it moves. The checks use EXPECT, so one failure does not hide the next.
 */
#include "SoundPlayerPanelProbe.h"

#include "GuiTestSupport.h"

#include "resources/player/pause.xpm"
#include "resources/player/pause_disabled.xpm"
#include "resources/player/pause_hover.xpm"
#include "resources/player/play.xpm"
#include "resources/player/play_disabled.xpm"
#include "resources/player/play_hover.xpm"

#include <cstdlib>
#include <cstring>

namespace {

bool SamePicture(const wxBitmap& shown, const char* const* xpm)
{
    const wxImage a = shown.ConvertToImage();
    const wxImage b = wxBitmap(xpm).ConvertToImage();
    // Equal sizes come first: they keep memcmp inside both buffers. Three bytes per pixel are RGB,
    // so alpha is not compared.
    return a.IsOk() && a.GetSize() == b.GetSize() &&
           std::memcmp(a.GetData(), b.GetData(), static_cast<size_t>(a.GetWidth() * a.GetHeight() * 3)) == 0;
}

}  // namespace

bool SoundPlayerPanelProbe::Sounding() const
{
    // The model is asked first, so the engine is left alone while playback is off or paused.
    if (!player->GetModel().PlaybackOn() || player->GetModel().IsPaused() || PlayingId() == 0 || !TimerRunning())
        return false;
    const unsigned before = HeardMs();
    return WaitFor([&] { return HeardMs() > before; }, 3000);
}

void ExpectHeardSince(const SoundPlayerPanelProbe& probe, unsigned fromMs, const wxStopWatch& since,
                      unsigned earlierMs, unsigned leadMs)
{
    const unsigned heard = probe.HeardMs();
    // Added here, not taken from `fromMs`, which as an unsigned would wrap near 0. With `fromMs`
    // 5000, 200 ms gone and a lead of 152, up to 5352 passes.
    EXPECT_GE(heard + earlierMs, fromMs);
    EXPECT_LE(heard, fromMs + static_cast<unsigned>(since.Time()) + leadMs);
}

void ExpectPictures(wxBitmapButton* button, Pictures pictures)
{
    const bool play = pictures == Pictures::Play;
    EXPECT_TRUE(SamePicture(button->GetBitmapLabel(), play ? play_xpm : pause_xpm));
    EXPECT_TRUE(SamePicture(button->GetBitmapDisabled(), play ? play_disabled_xpm : pause_disabled_xpm));
    EXPECT_TRUE(SamePicture(button->GetBitmapCurrent(), play ? play_hover_xpm : pause_hover_xpm));
}

void ExpectRefusedShown(const SoundPlayerPanelProbe& probe, const std::string& title)
{
    EXPECT_EQ(probe.Title(), title);
    EXPECT_EQ(probe.PositionText(), "Position : 00:00 / 00:00");
    EXPECT_EQ(probe.PositionSlider()->GetValue(), 0);
    EXPECT_FALSE(probe.PositionSlider()->IsEnabled());
    ExpectPictures(probe.PlayButton(), Pictures::Play);
    EXPECT_EQ(probe.PlayButton()->GetToolTipText(), "Mettre en route le lecteur");
    EXPECT_FALSE(probe.StopButton()->IsEnabled());
    EXPECT_FALSE(probe.TimerRunning());
    EXPECT_FALSE(probe.player->GetModel().IsPaused());
}

int CaptureMessage::OnInvoked(wxMessageDialog* box) const
{
    message = box->GetMessage();
    caption = box->GetCaption();
    style = box->GetMessageDialogStyle();
    return wxExpectModal<wxMessageDialog>::OnInvoked(box);
}

// Only the pointer to `name` is kept, so it must outlive this object, as a literal does.
ScopedEnv::ScopedEnv(const char* name, const char* value) : m_name(name)
{
    const char* old = std::getenv(name);
    m_had = old != nullptr;
    // Copied before setenv, which may invalidate `old`; `m_had` tells an empty value from an unset
    // one.
    if (m_had)
        m_old = old;
    setenv(name, value, 1);
}

ScopedEnv::~ScopedEnv()
{
    if (m_had)
        setenv(m_name, m_old.c_str(), 1);
    else
        unsetenv(m_name);
}
