#pragma once
#include "net/Validators.h"

#include <cstddef>
#include <cstdint>

// Where the body of an answer goes, on the thread that runs the transfer.
class BodySink
{
public:
    virtual ~BodySink() = default;
    // A body begins at byte `offset` of the document. 0: a whole body, which
    // REPLACES everything written before: it may be another version of the
    // document (changed on the server since the bytes held were sent), so no
    // byte held before may be kept with it. More: the bytes from `offset` on
    // of the very version the sink holds the first `offset` bytes of (a
    // broken download going on, checked against that version's
    // validators and size). `total` is the whole document's size, 0 when
    // the server does not say.
    virtual void Begin(std::uint64_t offset, std::uint64_t total) = 0;
    // Just before Begin: what validates the version the body is of (to go
    // on with it later, perhaps in another run).
    virtual void Version(const Validators&) {}
    // The next bytes. False stops the transfer, which then ends Aborted.
    virtual bool Write(const char* bytes, std::size_t count) = 0;
    // Asked between waits on the network, outside the library, at least
    // every tenth of a second: false stops the transfer the same way. The
    // thread may also pause here.
    virtual bool KeepGoing() { return true; }
};
