#pragma once

#include "base/sources/global/error.h"
#include "base/sources/global/stream.h"

#include <cstdint>
#include <cstring>

namespace quor
{
    // A pass-through write stream that hashes every byte written and forwards it to a target stream in order. The
    // digest covers every byte written, also those that the target could not take. Inert (writes are dropped, not
    // hashed) while no target is attached.
    //
    // Hash is an incremental digest (init, update, finish into Digest); the name is the stream's name.
    template< typename Hash, typename Digest, const char* Name >
    struct HashingWriteStream : WriteStream
    {
        static constexpr uint64_t BufferSize = 2048u;

        Hash hash;
        WriteStream* pTarget;
        uint8_t buffer[ BufferSize ];

        void create( WriteStream* pTargetStream )
        {
            pTarget = nullptr;
            openInert();
            attach( pTargetStream );
        }

        // An attached stream is flushed and detached first; its digest is dropped.
        void reset( WriteStream* pTargetStream )
        {
            if( pTarget != nullptr )
            {
                flush( 0u );
                pTarget = nullptr;
            }
            openInert();
            attach( pTargetStream );
        }

        // Flushes, detaches and writes the digest (all zero bytes when the target is in error) to pOut when given.
        ErrorId finish( Digest* pOut )
        {
            if( pTarget == nullptr )
            {
                return ErrorId_InvalidState;
            }
            flush( 0u );
            const ErrorId result = pTarget->error;
            Digest digest;
            hash.finish( &digest );
            pTarget = nullptr;
            openInert();
            if( pOut != nullptr )
            {
                if( result != ErrorId_Ok )
                {
                    memset( pOut, 0, sizeof( Digest ) );
                }
                else
                {
                    *pOut = digest;
                }
            }
            return result;
        }

        bool isAttached() const { return pTarget != nullptr; }

    private:
        void openInert() { open( buffer, BufferSize, &WriteStream::discardOutput, Name ); }

        void attach( WriteStream* pTargetStream )
        {
            if( pTargetStream == nullptr )
            {
                return;
            }
            pTarget = pTargetStream;
            hash.init();
            open( buffer, BufferSize, &HashingWriteStream::flushHashed, Name );
        }

        static uint64_t flushHashed( WriteStream* pStream, uint64_t /*wanted*/ )
        {
            HashingWriteStream* pSelf = static_cast< HashingWriteStream* >( pStream );
            const uint64_t taken = pSelf->position;
            pSelf->hash.update( pSelf->pBuffer, taken );
            // The target flushes itself whenever its window is full; when it can take no more it records
            // "eof reached" and drops the rest.
            pSelf->pTarget->writeBytes( pSelf->pBuffer, taken );
            pSelf->position = 0u;
            return taken;
        }
    };

    // Lower-case hexadecimal text of a digest: high nibble first, in the digest's byte order.
    void writeDigestHexText( WriteStream* pStream, const uint8_t* pBytes, uint64_t byteCount );
    // The text and a terminator through a fixed memory stream over the buffer: 8 "eof reached" when it is cut.
    ErrorId formatDigestHexText( char* pBuffer, uint64_t bufferSize, const uint8_t* pBytes, uint64_t byteCount );
    // Two characters per byte; a character ch gives ch - 48 below 61, else ch - 87, so "0"-"9" and "a"-"f" give
    // their values (only texts that the system wrote itself are parsed). A short text answers the stream's error.
    ErrorId parseDigestHexText( uint8_t* pBytes, uint64_t byteCount, ReadStream* pStream );
}
