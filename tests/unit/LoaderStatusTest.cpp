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
    for (double speed = 0; speed < 10.0 * 1024 * 1024 * 1024; speed = speed * 1.01 + 1)
        shown.push_back(SpeedStatus(static_cast<float>(speed)));
    for (const wxString& status : shown)
        EXPECT_LE(status.length(), longest) << status;
    EXPECT_EQ(LocatingStatus(2), wxString(L"Recherche du fichier : étape 2/2."));
    EXPECT_EQ(SpeedStatus(1536), wxString(L"Téléchargement à 1.50 Ko/sec."));
}
