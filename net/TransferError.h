#pragma once
// Why a transfer did not bring its document, and how the user is told.
#include "net/Validators.h"

#include <wx/string.h>

#include <chrono>
#include <cstdint>
#include <optional>

enum class TransferError {
    None,
    BadUrl,            // not an http:// or https:// URL that parses; no request made
    Unreachable,       // no such host, or the connection was refused or never made
    Certificate,       // the server's certificate does not verify
    SecureChannel,     // any other failure to set up the encrypted connection
    Status,            // an error status, or a 3xx answer that is no redirect
    RedirectLoop,      // a redirect back to an address already asked
    TooManyRedirects,  // more than ten in a row
    RedirectRefused,   // without a Location, to another scheme, or from https to http
    CutShort,          // the body broke off, or ended before its announced length
    NoAnswer,          // the server closed, reset or stayed silent before answering
    BadAnswer,         // what came back is not HTTP the library can read
    TooLarge,          // past the size allowed for that kind of document
    ForeignServer,     // another server answers where the bundled catalogue should
    CatalogueNotStarted,  // nothing answers where the bundled catalogue should, and it could not be started
    Aborted,           // the program broke the transfer off
};

struct TransferResult
{
    TransferError error = TransferError::None;
    int status = 0;  // the last HTTP status received, 0 before any
    wxString url;    // where the body came from: the URL asked, or the last redirect's target
    // The document whose bytes the sink holds at the end (the version a
    // later Get can go on from, as ResumeFrom{held, validators, total}):
    // its validators, its whole size (as told, or once it ended whole, the
    // bytes held; 0 when unknown) and how many of its first bytes the sink holds.
    Validators validators;
    std::uint64_t total = 0;
    std::uint64_t held = 0;
    // How long the last answer asked to be left alone before the next
    // request (its Retry-After), if it said.
    std::optional<std::chrono::seconds> retryAfter;

    bool Ok() const { return error == TransferError::None; }
};

// A few French words for the end of a line the user reads: "serveur
// injoignable", "réponse 404"... Empty for None and Aborted, which the
// user never needs explained.
wxString DescribeTransferError(TransferError error, int status);
