/*
 * Adapts another read stream into a text stream in one of two modes chosen at open. In text mode
 * the refill callback copies the source's bytes into the inline buffer, at most BufferSize at a
 * time, and drops each carriage return. Otherwise the refill callback shows the source's unread
 * window directly and marks it consumed in the source. Either way, an error the source reports,
 * including its end, is copied into this stream and the refill returns 0.
 */
#include "base/sources/global/text_stream.h"

namespace quor
{
    TextStream::TextStream()
        : ReadStream{}
        , inlineBuffer{}
        , pSource( nullptr )
        , textMode( false )
    {
    }

    TextStream::TextStream( ReadStream* pSourceStream, bool isTextMode )
        : TextStream()
    {
        if( pSourceStream != nullptr )
        {
            open( pSourceStream, isTextMode );
        }
    }

    void TextStream::open( ReadStream* pSourceStream, bool isTextMode )
    {
        pSource = pSourceStream;
        textMode = isTextMode;
        if( isTextMode )
        {
            ReadStream::open( ReadWindow{ inlineBuffer, 0u, 0u }, &TextStream::refillText, nullptr, "TextStream" );
            // Fills the first window right away, so a source error is already recorded in this
            // stream when open returns.
            refill();
            return;
        }
        ReadStream::open( ReadWindow{ nullptr, 0u, 0u }, &TextStream::refillShared, nullptr, "TextStream" );
        // Without a source the stream fails with invalid state, and a source already in error
        // passes that error on.
        if( pSource == nullptr || pSource->hasError() )
        {
            setError( pSource != nullptr ? pSource->error : ErrorId_InvalidState );
            return;
        }
        shareSourceWindow();
    }

    void TextStream::close()
    {
        pSource = nullptr;
    }

    void TextStream::shareSourceWindow()
    {
        // The unread part of the source's window; the source counts it as read.
        showWindow( ReadWindow{ pSource->pBuffer + pSource->position, pSource->size - pSource->position,
                                pSource->windowOffset + pSource->position } );
        // Marking the source's window consumed keeps the same bytes from being shown again by a
        // later share.
        pSource->position = pSource->size;
    }

    uint64_t TextStream::refillShared( ReadStream* pStream )
    {
        TextStream* pSelf = static_cast< TextStream* >( pStream );
        if( pSelf->pSource == nullptr )
        {
            pSelf->setError( ErrorId_InvalidState );
            return 0u;
        }
        pSelf->pSource->refill();
        if( pSelf->pSource->hasError() )
        {
            pSelf->setError( pSelf->pSource->error );
            return 0u;
        }
        pSelf->shareSourceWindow();
        return pSelf->size;
    }

    uint64_t TextStream::refillText( ReadStream* pStream )
    {
        TextStream* pSelf = static_cast< TextStream* >( pStream );
        ReadStream* pSource = pSelf->pSource;
        if( pSource == nullptr )
        {
            pSelf->setError( ErrorId_InvalidState );
            return 0u;
        }
        uint64_t kept = 0u;
        // Loops until at least one byte survives. A source window made only of carriage returns
        // gives kept 0, so another source window is fetched rather than returning an empty window
        // with no error.
        while( kept == 0u )
        {
            // Refills the source only when its window is used up, so bytes left over from an
            // earlier call are copied first.
            if( !pSource->hasError() && pSource->position >= pSource->size )
            {
                pSource->refill();
            }
            if( pSource->hasError() )
            {
                pSelf->setError( pSource->error );
                return 0u;
            }
            // The offset is the source position of the first copied byte, even when that byte is a
            // dropped carriage return.
            pSelf->windowOffset = pSource->windowOffset + pSource->position;
            uint64_t copied = 0u;
            // copied counts source bytes taken, so kept ≤ copied ≤ BufferSize and the inline
            // buffer cannot overflow; for example, 2048 source bytes holding 10 carriage returns
            // give kept 2038.
            while( copied < BufferSize && pSource->position < pSource->size )
            {
                const uint8_t byte = pSource->pBuffer[ pSource->position++ ];
                ++copied;
                if( byte != '\r' )
                {
                    pSelf->inlineBuffer[ kept++ ] = byte;
                }
            }
        }
        pSelf->pBuffer = pSelf->inlineBuffer;
        pSelf->size = kept;
        pSelf->position = 0u;
        return kept;
    }
}
