#pragma once
// What a loader's status line says, step by step.
#include <wx/string.h>

#include <chrono>
#include <vector>

// "Recherche du fichier : étape 1/2." (step 1 or 2: entry page, playlist).
wxString LocatingStatus(int step);

// "Téléchargement du fichier."
wxString DownloadingStatus();

// "Reprise du téléchargement..." (a broken download goes on)
wxString ResumingStatus();

// "Nouvel essai dans 3 s..." (a request failed; it is made again after
// `pause`, in whole seconds rounded up; "Nouvel essai..." when at once).
wxString RetryStatus(std::chrono::milliseconds pause);

// "Téléchargement à 12.34 Ko/sec."
wxString SpeedStatus(float bytesPerSecond);

// The widest texts the status line shows (speeds up to 10 Go/sec.), for
// giving the line room for all of them.
std::vector<wxString> WidestStatuses();
