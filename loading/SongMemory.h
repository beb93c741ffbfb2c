#pragma once
// Songs' bytes come in chunks of 256 KiB (GrowingBytes); this keeps them
// apart from the heap so that the memory of a deleted song is given back.

// Once, before the first song: blocks of 256 KiB or more come straight from
// the system.
void PrepareSongMemory();
