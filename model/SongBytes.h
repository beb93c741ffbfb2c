#pragma once
// A song's bytes as a loader stores them and any number of readers read
// them at the same time: in memory (GrowingBytes) or in a file (FileBytes).
// One thread writes; what it appended is readable as soon as Append returns.
#include "model/ByteSource.h"

#include <cstddef>
#include <cstdint>
#include <string>

class SongBytes : public ByteSource
{
public:
    // The writer's side, from one thread at a time.
    // The size the sender announced, told to readers (State().announced);
    // nothing is reserved.
    virtual void Announce(std::uint64_t size) = 0;
    // False when there is no room for the bytes (memory, disk) or they
    // cannot be stored: nothing of `count` is published then, and Error
    // says why.
    virtual bool Append(const void* bytes, std::size_t count) = 0;
    // The first `size` bytes stay and those past them go, for others to be
    // appended in their place (the file changed on the server), unless a
    // reader has read any of them (the song may have been heard): false
    // then, and nothing changes. No effect on a complete song (false).
    virtual bool TakeBack(std::uint64_t size) = 0;
    // Every byte is there. False when they could not be made to last (a
    // file not flushed to its disk): the bytes stay as they were, not
    // complete, and Error says why.
    virtual bool Complete() = 0;
    // No more bytes will come. No effect on a complete song.
    virtual void Fail() = 0;
    // Why the last Append or Complete that answered false did, in a few
    // French words (UTF-8): "disque plein".
    virtual std::string Error() const = 0;
    // The song will not be kept: a file is removed from its folder (readers
    // that hold the bytes read on). Nothing for bytes in memory.
    virtual void Discard() = 0;

    // The writer's own look at bytes it holds (to match them against bytes
    // sent again): unlike ReadAt, not counted as read.
    std::size_t ReadHeld(std::uint64_t offset, void* into, std::size_t count) const;

    // Any thread. Copies what readers were given (ByteSource::ReadAt).
    std::size_t ReadAt(std::uint64_t offset, void* into, std::size_t count) const final;
    std::uint64_t Size() const { return State().available; }
    // The bytes available now, in one string (tests, small songs).
    std::string Copy() const;

protected:
    // Counts `count` bytes from `offset` as read: how many are there.
    virtual std::size_t Reading(std::uint64_t offset, std::size_t count) const = 0;
    // Copies `count` published bytes from `offset`, which the writer does
    // not change meanwhile; answers how many it could copy.
    virtual std::size_t CopyOut(std::uint64_t offset, void* into, std::size_t count) const = 0;
};
