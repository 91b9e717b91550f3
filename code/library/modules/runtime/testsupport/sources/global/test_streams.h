/*
 * Memory-backed stream doubles for tests of WriteStream and ReadStream users. Each struct opens
 * its base stream over a buffer it owns and installs a static callback that casts the base pointer
 * back to the struct. StringWriteStream drains a small window into a string. FixedWriteStream
 * slides its window over one fixed buffer until nothing is left. ChunkReadStream serves a byte
 * vector one chunk at a time.
 */
#pragma once

#include "base/sources/global/stream.h"

#include <string>
#include <vector>

namespace quor::test
{
    // Collects everything written into a string, through a small window so that every write crosses windows.
    struct StringWriteStream : WriteStream
    {
        std::string text;
        std::vector< uint8_t > window;
        uint64_t flushCalls = 0u;
        uint64_t lastWanted = 0u;

        explicit StringWriteStream( size_t windowSize = 7u )
            : WriteStream{}
            , window( windowSize )
        {
            open( window.data(), window.size(), &StringWriteStream::flushToString, "StringWriteStream" );
        }

        static uint64_t flushToString( WriteStream* pStream, uint64_t wanted )
        {
            StringWriteStream* pSelf = static_cast< StringWriteStream* >( pStream );
            // The position counts the bytes written since the window was last shown, all of them
            // at its start; the same window is then shown again whole.
            const uint64_t taken = pSelf->position;
            pSelf->text.append( reinterpret_cast< const char* >( pSelf->pBuffer ), taken );
            pSelf->showWindow( pSelf->window.data(), pSelf->window.size() );
            ++pSelf->flushCalls;
            pSelf->lastWanted = wanted;
            return taken;
        }

        // Everything written so far, including the bytes still in the window.
        std::string all()
        {
            // Flushing with nothing wanted moves the bytes still in the window into the text, and
            // it also counts in flushCalls.
            flush( 0u );
            return text;
        }
    };

    // A fixed buffer: when it is full the flush installs an empty window, which the writers turn into
    // "eof reached".
    struct FixedWriteStream : WriteStream
    {
        std::vector< uint8_t > storage;

        explicit FixedWriteStream( size_t size )
            : WriteStream{}
            , storage( size )
        {
            open( storage.data(), storage.size(), &FixedWriteStream::flushFixed, "FixedWriteStream" );
        }

        static uint64_t flushFixed( WriteStream* pStream, uint64_t /*wanted*/ )
        {
            // The window slides forward instead of being emptied. With 8 bytes of storage and 5
            // written, the next window starts at byte 5 with capacity 3; at capacity 0 it is
            // empty.
            const uint64_t taken = pStream->position;
            pStream->pBuffer += taken;
            pStream->capacity -= taken;
            pStream->position = 0u;
            return taken;
        }

        std::string text() const
        {
            // Bytes before the current window plus those written into it: a window starting at
            // byte 3 with position 2 gives 5.
            const size_t written = size_t( pBuffer - storage.data() ) + size_t( position );
            return error == ErrorId_Ok ? std::string( reinterpret_cast< const char* >( storage.data() ), written )
                                       : std::string( reinterpret_cast< const char* >( storage.data() ) );
        }
    };

    // Reads a byte vector in windows of a fixed size; optional seeking.
    struct ChunkReadStream : ReadStream
    {
        std::vector< uint8_t > data;
        uint64_t chunkSize;
        uint64_t refillCalls = 0u;

        ChunkReadStream( std::vector< uint8_t > bytes, uint64_t chunk, bool canSeek )
            : ReadStream{}
            , data( std::move( bytes ) )
            , chunkSize( chunk )
        {
            open( ReadWindow{ data.data(), 0u, 0u }, &ChunkReadStream::refillChunk,
                  canSeek ? &ChunkReadStream::seekChunk : nullptr, "ChunkReadStream" );
        }

        static uint64_t refillChunk( ReadStream* pStream )
        {
            ChunkReadStream* pSelf = static_cast< ChunkReadStream* >( pStream );
            ++pSelf->refillCalls;
            // The next window starts where the current one ends, beginning with the empty window
            // at 0. With 10 bytes and chunks of 4, the windows are 0-3, 4-7 and 8-9; the fourth
            // refill finds next equal to 10 and sets EofReached.
            const uint64_t next = pSelf->windowOffset + pSelf->size;
            if( next >= pSelf->data.size() )
            {
                pSelf->setError( ErrorId_EofReached );
                return 0u;
            }
            const uint64_t rest = pSelf->data.size() - next;
            pSelf->showWindow( ReadWindow{ pSelf->data.data() + next, rest < pSelf->chunkSize ? rest : pSelf->chunkSize, next } );
            return pSelf->size;
        }

        static uint64_t seekChunk( ReadStream* pStream, uint64_t offset )
        {
            // An empty window at the target offset, so the next refill starts reading exactly
            // there.
            pStream->showWindow( ReadWindow{ nullptr, 0u, offset } );
            return 0u;
        }
    };
}
