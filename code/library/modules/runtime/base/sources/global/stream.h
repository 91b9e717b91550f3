#pragma once

#include "base/sources/global/error.h"

#include <cstdint>
#include <cstring>

namespace quor
{
    struct WriteStream;
    struct ReadStream;

    // Takes buffer[0, position), installs the next window, sets position to 0 and returns the bytes taken. wanted is
    // the size of the pending write (0 for an explicit flush). No room left is reported by a window too small for it.
    using FlushFunction = uint64_t ( * )( WriteStream* pStream, uint64_t wanted );
    // Installs the next window; at the end of the data it records ErrorId_EofReached.
    using RefillFunction = uint64_t ( * )( ReadStream* pStream );
    // Positions the stream so that the next read delivers the byte at absoluteOffset.
    using SeekFunction = uint64_t ( * )( ReadStream* pStream, uint64_t absoluteOffset );

    // A window of memory plus the function that empties it. Never fails a single write: the first error is kept and
    // everything after it goes to a shared discard area, so callers check the error once after a whole operation.
    // Stream kinds derive from it and add their own fields; their flush function receives the derived record.
    struct WriteStream
    {
        uint8_t* pBuffer;
        uint64_t capacity;
        uint64_t position;
        uint64_t flushedCount;  // every byte taken out of the windows, including bytes dropped after an error
        ErrorId error;
        FlushFunction flushFunction;
        const char* pName;

        static constexpr uint64_t DiscardAreaSize = 16u;

        void open( void* pWindow, uint64_t windowCapacity, FlushFunction function, const char* pStreamName );
        // Installs the next window, written from its start (what a flush function does after taking the bytes).
        void showWindow( void* pWindow, uint64_t windowCapacity );
        uint64_t flush( uint64_t wanted );
        void setError( ErrorId newError );
        bool setPosition( uint64_t newPosition );
        static uint64_t discardOutput( WriteStream* pStream, uint64_t wanted );

        uint64_t getWrittenSize() const { return flushedCount + position; }
        bool hasError() const { return error != ErrorId_Ok; }

        void writeByte( uint8_t value )
        {
            if( position + 1u > capacity )
            {
                makeRoomForValue( 1u );
            }
            pBuffer[ position ] = value;
            position += 1u;
        }

        // A value of 2, 4 or 8 bytes in memory order; it never straddles two windows.
        template< typename T >
        void writeValue( const T& value )
        {
            static_assert( sizeof( T ) == 1 || sizeof( T ) == 2 || sizeof( T ) == 4 || sizeof( T ) == 8 );
            if( position + sizeof( T ) > capacity )
            {
                makeRoomForValue( sizeof( T ) );
            }
            memcpy( pBuffer + position, &value, sizeof( T ) );
            position += sizeof( T );
        }

        void writeBytes( const void* pData, uint64_t count )
        {
            if( count == 0u )
            {
                return;
            }
            if( count <= capacity - position )
            {
                memcpy( pBuffer + position, pData, count );
                position += count;
                return;
            }
            writeBytesSlow( static_cast< const uint8_t* >( pData ), count );
        }

        // The zero-terminated text without its terminator.
        void writeString( const char* pText );

        // Zero bytes until the written size is a multiple of alignment (>= 1).
        void writePadding( uint64_t alignment );

    private:
        void makeRoomForValue( uint64_t size );
        // Flushes a full window; false, with "eof reached" recorded, when that leaves no room.
        bool makeRoom( uint64_t wanted );
        void writeBytesSlow( const uint8_t* pData, uint64_t count );
        void failWithoutFlushFunction();
        void failOutOfRoom();
    };

    struct ReadWindow
    {
        const void* pData;
        uint64_t size;
        uint64_t offset;
    };

    // A window of bytes plus the function that refills it. After an error every read completes with zero bytes
    // while the absolute position keeps advancing.
    struct ReadStream
    {
        const uint8_t* pBuffer;
        uint64_t size;
        uint64_t windowOffset;
        uint64_t position;
        ErrorId error;
        RefillFunction refillFunction;
        SeekFunction seekFunction;
        const char* pName;

        void open( const ReadWindow& window, RefillFunction refill, SeekFunction seekFn, const char* pStreamName );
        // Installs the next window: its bytes are the stream's from window.offset on, read from their start.
        void showWindow( const ReadWindow& window );
        void setError( ErrorId newError );
        void seek( uint64_t absoluteOffset );
        static uint64_t yieldNothing( ReadStream* pStream );
        static uint64_t failUnsupported( ReadStream* pStream );

        uint64_t getPosition() const { return windowOffset + position; }
        bool hasError() const { return error != ErrorId_Ok; }

        uint8_t readByte()
        {
            if( position >= size )
            {
                refill();
            }
            return pBuffer[ position++ ];
        }

        void readBytes( void* pDestination, uint64_t count )
        {
            if( count <= size - position )
            {
                if( count != 0u )
                {
                    memcpy( pDestination, pBuffer + position, count );
                    position += count;
                }
                return;
            }
            readBytesSlow( static_cast< uint8_t* >( pDestination ), count );
        }

        // Calls the refill function; a window that is still empty afterwards is replaced by the zero window, so no
        // read ever leaves the bytes it was given.
        void refill();

        template< typename T >
        T readValue()
        {
            static_assert( sizeof( T ) == 1 || sizeof( T ) == 2 || sizeof( T ) == 4 || sizeof( T ) == 8 );
            T value;
            readBytes( &value, sizeof( T ) );
            return value;
        }

    private:
        void readBytesSlow( uint8_t* pDestination, uint64_t count );
    };

    ErrorId copyStream( WriteStream* pWriteStream, ReadStream* pReadStream );
    ErrorId copyStreamBytes( WriteStream* pWriteStream, ReadStream* pReadStream, uint64_t count );

    inline const char* getStoredErrorText( const WriteStream* pStream ) { return getErrorText( pStream->error ); }
    inline const char* getStoredErrorText( const ReadStream* pStream ) { return getErrorText( pStream->error ); }
}
