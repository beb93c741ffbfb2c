/*
 * Checks the French texts of the loader's status line: no status tried may have more characters
 * than the longest of the widest samples, and a retry's pause is told in whole seconds, rounded
 * up.
 */
#include "loading/LoaderStatus.h"

#include <gtest/gtest.h>

#include <algorithm>

TEST(LoaderStatus, TheWidestSamplesAreAsLongAsAnyStatus)
{
    const std::vector<wxString> widest = WidestStatuses();
    size_t longest = 0;
    for (const wxString& status : widest)
        longest = std::max(longest, status.length());

    std::vector<wxString> shown = {LocatingStatus(1), LocatingStatus(2), DownloadingStatus()};
    for (int seconds = 0; seconds <= 30; ++seconds)
        shown.push_back(RetryStatus(std::chrono::seconds(seconds)));
    // Grows by 1% and 1 at a time, so it leaves 0 and passes through every size of number up to 10
    // GiB/s in under two thousand steps. Lengths are in characters, not pixels.
    for (double speed = 0; speed < 10.0 * 1024 * 1024 * 1024; speed = speed * 1.01 + 1)
        shown.push_back(SpeedStatus(static_cast<float>(speed)));
    for (const wxString& status : shown)
        EXPECT_LE(status.length(), longest) << status;
    EXPECT_EQ(LocatingStatus(2), wxString(L"Recherche du fichier : étape 2/2."));
    EXPECT_EQ(SpeedStatus(1536), wxString(L"Téléchargement à 1.50 Ko/sec."));
}

TEST(LoaderStatus, TheRetryIsAnnouncedInWholeSecondsRoundedUp)
{
    const struct {
        long long ms;
        const wchar_t* told;
    } cases[] = {
        {0, L"Nouvel essai..."},
        {1, L"Nouvel essai dans 1 s..."},
        {1000, L"Nouvel essai dans 1 s..."},
        {2500, L"Nouvel essai dans 3 s..."},
        {9000, L"Nouvel essai dans 9 s..."},
        {30000, L"Nouvel essai dans 30 s..."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RetryStatus(std::chrono::milliseconds(c.ms)), wxString(c.told)) << c.ms;
}
