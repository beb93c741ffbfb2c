/*
 * Decodes an MP3 string through libmpg123, which pulls its input from memory through the read and
 * seek callbacks below. The two callbacks share a Memory cursor, and the decoded blocks go to the
 * caller's function. The vector overload merely collects those blocks, so it returns an empty
 * vector when the decoder can't be created or opened.
 */
#include "Mp3Reference.h"

#include <mpg123.h>

#include <algorithm>
#include <cstring>

namespace {

struct Memory
{
    const std::string* bytes;
    size_t at = 0;
};

// At the end of the bytes `step` is 0, which libmpg123 takes as end of file.
mpg123_ssize_t ReadMemory(void* handle, void* into, size_t count)
{
    auto* memory = static_cast<Memory*>(handle);
    const size_t step = std::min(count, memory->bytes->size() - memory->at);
    std::memcpy(into, memory->bytes->data() + memory->at, step);
    memory->at += step;
    return static_cast<mpg123_ssize_t>(step);
}

// Refuses targets outside the bytes, so `at` never passes the size and the subtraction in
// ReadMemory can't wrap. The end itself is allowed.
off_t SeekMemory(void* handle, off_t offset, int whence)
{
    auto* memory = static_cast<Memory*>(handle);
    const off_t base = whence == SEEK_SET   ? 0
                       : whence == SEEK_CUR ? static_cast<off_t>(memory->at)
                                            : static_cast<off_t>(memory->bytes->size());
    const off_t to = base + offset;
    if (to < 0 || static_cast<size_t>(to) > memory->bytes->size())
        return -1;
    memory->at = static_cast<size_t>(to);
    return to;
}

}  // namespace

std::vector<float> DecodeWholeMp3(const std::string& mp3)
{
    std::vector<float> samples;
    DecodeWholeMp3(mp3, [&](const float* block, size_t count) { samples.insert(samples.end(), block, block + count); });
    return samples;
}

void DecodeWholeMp3(const std::string& mp3, const std::function<void(const float*, std::size_t)>& block)
{
    mpg123_init();
    mpg123_handle* handle = mpg123_new(nullptr, nullptr);
    if (!handle)
        return;
    Memory memory{&mp3};
    mpg123_param(handle, MPG123_FLAGS, MPG123_QUIET | MPG123_GAPLESS | MPG123_FORCE_STEREO | MPG123_FORCE_FLOAT, 0);
    mpg123_param(handle, MPG123_FORCE_RATE, 44100, 0);
    // Clears every accepted output format first, leaving the one set next as the only choice.
    mpg123_format_none(handle);
    mpg123_format(handle, 44100, MPG123_STEREO, MPG123_ENC_FLOAT_32);
    if (mpg123_replace_reader_handle(handle, ReadMemory, SeekMemory, nullptr) == MPG123_OK &&
        mpg123_open_handle(handle, &memory) == MPG123_OK) {
        float samples[4096];
        for (;;) {
            size_t done = 0;
            // `done` counts bytes, not samples: a full buffer is 16384 bytes, handed on as 4096
            // floats. It is used before `result` is checked, since the last call may bring both
            // data and an end code. MPG123_NEW_FORMAT only announces the format, so decoding goes
            // on; an error ends the loop like the normal end does.
            const int result = mpg123_read(handle, samples, sizeof samples, &done);
            if (done > 0)
                block(samples, done / sizeof(float));
            if (result != MPG123_OK && result != MPG123_NEW_FORMAT)
                break;
        }
        mpg123_close(handle);
    }
    mpg123_delete(handle);
}
