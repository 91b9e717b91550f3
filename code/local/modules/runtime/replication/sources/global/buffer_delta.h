#pragma once

// The difference of two equally long byte buffers as runs: an equal-run length, a differing-run length (each as
// bytes of 255 while 255 or more remain, then the rest), then the differing bytes of the target. Trailing equal
// bytes are not coded, so identical buffers give an empty delta.

#include <cstdint>

namespace quor
{
    // False when the delta would pass the capacity or come out longer than the buffers (send the whole buffer
    // then); *pOutSize holds the delta's bytes on success.
    bool encodeBufferDelta( uint8_t* pOut, uint32_t* pOutSize, uint32_t capacity, const uint8_t* pBase,
                            const uint8_t* pTarget, uint32_t size );
    // Rebuilds the target of size bytes from the base and a delta; false for a corrupt delta (never reads or writes
    // outside the three buffers).
    bool decodeBufferDelta( uint8_t* pOut, const uint8_t* pBase, uint32_t size, const uint8_t* pDelta,
                            uint32_t deltaSize );
    // Whether decodeBufferDelta would accept the delta for buffers of size bytes: its failures depend on the sizes
    // alone, never on the base's bytes.
    bool isBufferDeltaWellFormed( uint32_t size, const uint8_t* pDelta, uint32_t deltaSize );
}  // namespace quor
