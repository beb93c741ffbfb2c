/*
 * Turns an errno value and the step that met it into a short French message: a few values get a
 * fixed phrase whatever the step, the rest the step's phrase with the error's name in brackets.
 */
#include "model/FileErrorText.h"

#include <cerrno>
#include <cstring>

namespace {

// The error's symbolic name ("EIO"): the same in every locale, unlike
// strerror's sentence.
std::string ErrorName(int error)
{
    // A GNU extension, null for a number it does not know: the number itself is then shown.
    if (const char* name = strerrorname_np(error))
        return name;
    return "errno " + std::to_string(error);
}

const char* StepText(FileStep step)
{
    switch (step) {
    case FileStep::Open: return "ouverture impossible";
    case FileStep::Write: return "erreur d'écriture";
    case FileStep::Flush: return "erreur d'écriture sur le disque";
    case FileStep::Read: return "erreur de lecture";
    }
    return "erreur de fichier";
}

}  // namespace

std::string FileErrorText(FileStep step, int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return "disque plein";
    case EROFS:
    case EACCES:
    case EPERM:
        return "dossier en lecture seule";
    default:
        return std::string(StepText(step)) + " (" + ErrorName(error) + ")";
    }
}
