/*
 * Builds the French texts of a loader's status line from plain values, and samples the widest by
 * calling the same functions, so a reworded message is measured as shown.
 */
#include "loading/LoaderStatus.h"

#include "loading/LoadRetries.h"
#include "model/FormatSize.h"

wxString LocatingStatus(int step)
{
    return wxString::Format(L"Recherche du fichier : étape %d/2.", step);
}

wxString DownloadingStatus()
{
    return L"Téléchargement du fichier.";
}

wxString ResumingStatus()
{
    return L"Reprise du téléchargement...";
}

wxString RetryStatus(std::chrono::milliseconds pause)
{
    // Adding 999 makes the integer division round up: 1 ms gives 1, 3000 ms stays 3, and 0 gives
    // 0, which selects the text without a number.
    const long long seconds = (pause.count() + 999) / 1000;
    return seconds > 0 ? wxString::Format(L"Nouvel essai dans %lld s...", seconds) : wxString(L"Nouvel essai...");
}

wxString SpeedStatus(float bytesPerSecond)
{
    return L"Téléchargement à " + FormatSpeed(bytesPerSecond);
}

// A new status text needs its longest form here too, or the line may lack room for it.
std::vector<wxString> WidestStatuses()
{
    // The most digits of each unit: "1023 octets", "1024.00 Ko" (rounded
    // up), "9999.99 Mo".
    return {LocatingStatus(1),
            LocatingStatus(2),
            DownloadingStatus(),
            ResumingStatus(),
            RetryStatus(kLongestRetryAfter),
            SpeedStatus(1023.0f),
            SpeedStatus(1048575.0f),
            SpeedStatus(9999.99f * 1048576.0f)};
}
