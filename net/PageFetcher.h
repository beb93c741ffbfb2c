#pragma once
#include "net/TransferError.h"

#include <wx/string.h>

#include <atomic>
#include <cstdint>

class HttpSession;

// What FetchPage returns in place of the text; callers compare the whole
// result with these, case-sensitively.
extern const wxString LWP_ERROR;      // "_LWP_ERROR_": the document could not be fetched
extern const wxString LWP_CANCELLED;  // "_LWP_CANCELLED_": *cancel was found set

// A page larger than this is not fetched.
extern const std::uint64_t MAX_PAGE_BYTES;

// Fetches one web document over HTTP or HTTPS and returns it as text (see
// ChunkDecoder for the decoding; the body is decoded 256 bytes at a time),
// or exactly one of the markers above. `cancel` (may be null) is read, never
// written; the caller or another thread sets it to stop the transfer. The
// request goes through `session` (may be null: one of its own), so that the
// requests of one job share their connection and can be broken off together
// with HttpSession::Abort(). `outcome` (may be null) receives how the
// transfer ended: why it failed, where the page came from.
//
// The call blocks on whatever thread makes it and never touches a window;
// the flag is read as each piece of the body arrives and once the body has
// ended, and Abort() ends a wait on the network at once. The GUI thread
// fetches through FetchPageServingGui (gui/GuiPageFetcher.h) instead.
wxString FetchPage(const wxString& url, const std::atomic<bool>* cancel, HttpSession* session = nullptr,
                   TransferResult* outcome = nullptr);
