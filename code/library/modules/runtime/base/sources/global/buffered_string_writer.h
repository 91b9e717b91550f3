#pragma once

#include "base/sources/global/dyn_string.h"
#include "base/sources/global/stream.h"
#include "base/sources/global/string_buffer.h"

#include <cstdint>

namespace quor
{
    // A write stream that collects text in its own 1,024 bytes and moves them to a DynString or a growable
    // StringBuffer at every flush. The target must outlive the stream; close (or the destructor) flushes the rest.
    struct BufferedStringWriter : WriteStream
    {
        static constexpr uint64_t BufferSize = 1024u;

        uint8_t internalBuffer[ BufferSize ];
        void* pTarget;

        BufferedStringWriter();
        ~BufferedStringWriter();

        BufferedStringWriter( const BufferedStringWriter& ) = delete;
        BufferedStringWriter& operator=( const BufferedStringWriter& ) = delete;

        void open( DynString* pString );
        // Bytes that the buffer cannot take (no grow function, or it refuses) are dropped without an error.
        void open( GrowableStringBuffer* pBuffer );
        void close();

        static uint64_t flushToDynString( WriteStream* pStream, uint64_t wanted );
        static uint64_t flushToStringBuffer( WriteStream* pStream, uint64_t wanted );

    private:
        void openWith( void* pNewTarget, FlushFunction function );
        uint64_t restartBuffer();
    };
}
