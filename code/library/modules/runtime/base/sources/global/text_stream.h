#pragma once

#include "base/sources/global/stream.h"

#include <cstdint>

namespace quor
{
    // Reads text from another read stream. In text mode it copies through its own buffer and drops every carriage
    // return; otherwise it reads the source's windows as they are. The source's error (its end) becomes its own.
    struct TextStream : ReadStream
    {
        static constexpr uint64_t BufferSize = 2048u;

        uint8_t inlineBuffer[ BufferSize ];
        ReadStream* pSource;
        bool textMode;

        TextStream();
        TextStream( ReadStream* pSourceStream, bool isTextMode );

        TextStream( const TextStream& ) = delete;
        TextStream& operator=( const TextStream& ) = delete;

        void open( ReadStream* pSourceStream, bool isTextMode );
        void close();

        static uint64_t refillText( ReadStream* pStream );
        static uint64_t refillShared( ReadStream* pStream );

    private:
        void shareSourceWindow();
    };
}
