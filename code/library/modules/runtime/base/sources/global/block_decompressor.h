#pragma once

#include "base/sources/global/error.h"

#include <cstdint>

namespace quor
{
    // Expands one compressed block (a first literal byte, then tag bits interleaved with data bytes: literals,
    // near bytes, short matches, long matches with gamma-coded offsets and lengths, and repeats of the last offset,
    // up to the end marker) into the destination, and answers the number of bytes written, the first literal
    // included.
    //
    // Blocks come from outside, so both buffers are bounded: a block that ends before its end marker answers
    // ErrorId_CorruptData, as does a match reaching before the start of the output or a length past any buffer;
    // output that would not fit in destinationCapacity answers ErrorId_BufferTooSmall. No byte outside the two
    // buffers is ever read or written; after a failure the destination holds what was decoded so far.
    Result< uint64_t > decompressBlock( const void* pSource, uint64_t sourceSize, void* pDestination,
                                        uint64_t destinationCapacity );
}
