#pragma once
// Why a song's file could not be made, written or read, in the few French
// words the user reads at the end of a line (UTF-8).
#include <string>

enum class FileStep { Open, Write, Flush, Read };

// "disque plein" when there is no room left (the disk, a quota, a size
// limit), "dossier en lecture seule" when writing is refused; else the step
// and the error's name: "erreur d'écriture (EIO)".
std::string FileErrorText(FileStep step, int error);
