/*
 * Maps a transfer's error code to the French fragment shown to the user; the status number is used
 * by the Status case alone.
 */
#include "net/TransferError.h"

wxString DescribeTransferError(TransferError error, int status)
{
    // There is no default label, so that a compiler which warns about unhandled enumerators can
    // point out a new TransferError that has no words here.
    switch (error) {
    case TransferError::None:
    case TransferError::Aborted: return wxString();
    case TransferError::BadUrl: return L"adresse invalide";
    case TransferError::Unreachable: return L"serveur injoignable";
    case TransferError::Certificate: return L"certificat refusé";
    case TransferError::SecureChannel: return L"connexion sécurisée impossible";
    case TransferError::Status: return wxString::Format(L"réponse %d", status);
    case TransferError::RedirectLoop: return L"boucle de redirections";
    case TransferError::TooManyRedirects: return L"trop de redirections";
    case TransferError::RedirectRefused: return L"redirection refusée";
    case TransferError::CutShort: return L"transfert interrompu";
    case TransferError::NoAnswer: return L"pas de réponse du serveur";
    case TransferError::BadAnswer: return L"réponse illisible";
    case TransferError::TooLarge: return L"fichier trop volumineux";
    case TransferError::ForeignServer: return L"un autre serveur répond à la place du catalogue";
    case TransferError::CatalogueNotStarted: return L"le catalogue n'a pas pu être démarré";
    }
    // Reached by a value that matches no case, such as an integer cast to the enum.
    return wxString();
}
