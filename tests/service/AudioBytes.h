#pragma once
// The bytes of an audio file the service opened, for comparing.
#include "service/FileAccess.h"

#include <memory>
#include <string>

inline std::string Bytes(const std::shared_ptr<const sonvyr::AudioFile>& file)
{
    std::string bytes(file ? file->size : 0, '\0');
    if (file && !sonvyr::ReadAt(file->file.Fd(), 0, &bytes[0], bytes.size()))
        bytes.clear();
    return bytes;
}
