/*
 * Buffered byte streams built on a window. A write stream fills the memory it is shown, and a
 * flush function takes the filled bytes and shows a new window. A read stream consumes a window,
 * and a refill function shows the next one. The first error of a stream is kept and switches the
 * stream to a fallback: writes land in a shared scrap area and reads see zeros, so callers can
 * keep going and check error once at the end. copyStream and copyStreamBytes pump refilled read
 * windows straight into writeBytes.
 */
#include "base/sources/global/stream.h"

#include "base/sources/global/trace.h"

namespace quor
{
    namespace
    {
        // Shared by every write stream in error; written without synchronisation and never read.
        uint8_t s_discardArea[ WriteStream::DiscardAreaSize ];
        // Shared by every read stream in error.
        const uint8_t s_zeroWindow[ 16 ] = {};
    }

    void WriteStream::open( void* pWindow, uint64_t windowCapacity, FlushFunction function, const char* pStreamName )
    {
        showWindow( pWindow, windowCapacity );
        flushedCount = 0u;
        error = ErrorId_Ok;
        flushFunction = function;
        pName = pStreamName;
    }

    uint64_t WriteStream::flush( uint64_t wanted )
    {
        if( flushFunction != nullptr )
        {
            // The flush function is expected to show the next window; whatever it reports as taken
            // is added to flushedCount.
            const uint64_t taken = flushFunction( this, wanted );
            flushedCount += taken;
            return taken;
        }
        // Nothing has been written yet, so a missing flush function does no harm so far.
        if( position == 0u )
        {
            return 0u;
        }
        failWithoutFlushFunction();
        return 0u;
    }

    void WriteStream::failWithoutFlushFunction()
    {
        traceError( "[base] no flush function set in WriteStream::flush()! Did you forget to open the stream?\n" );
        // Only the first failure records Internal. The flush that follows runs discardOutput, so
        // the bytes in the window count as flushed and later writes go to the scrap area.
        if( error == ErrorId_Ok )
        {
            error = ErrorId_Internal;
            flushFunction = &WriteStream::discardOutput;
            flush( 0u );
        }
    }

    void WriteStream::failOutOfRoom()
    {
        // Reached when a flush left less room than a value needs. A first failure becomes
        // EofReached through setError, which already shows the discard window.
        if( error == ErrorId_Ok )
        {
            setError( ErrorId_EofReached );
        }
        else if( capacity - position == 0u )
        {
            // A stream kind that recorded an error without the discard window: make sure the write has a place.
            flushFunction = &WriteStream::discardOutput;
            flush( 0u );
        }
    }

    void WriteStream::setError( ErrorId newError )
    {
        // The first error wins, and Ok never clears one; later errors neither replace it nor flush
        // again.
        if( newError == ErrorId_Ok || error != ErrorId_Ok )
        {
            return;
        }
        error = newError;
        flushFunction = &WriteStream::discardOutput;
        flush( 0u );
    }

    bool WriteStream::setPosition( uint64_t newPosition )
    {
        // Only moves within the current window; a position equal to capacity is allowed.
        if( error != ErrorId_Ok || newPosition > capacity )
        {
            return false;
        }
        position = newPosition;
        return true;
    }

    void WriteStream::showWindow( void* pWindow, uint64_t windowCapacity )
    {
        pBuffer = static_cast< uint8_t* >( pWindow );
        capacity = windowCapacity;
        position = 0u;
    }

    uint64_t WriteStream::discardOutput( WriteStream* pStream, uint64_t /*wanted*/ )
    {
        // Everything in the window counts as taken, then the window restarts at the start of the
        // shared scrap area. wanted is ignored.
        const uint64_t taken = pStream->position;
        pStream->showWindow( s_discardArea, DiscardAreaSize );
        return taken;
    }

    void WriteStream::makeRoomForValue( uint64_t size )
    {
        // Flushes even when some room is left, then checks that the whole value fits in the
        // window.
        flush( size );
        if( position + size > capacity )
        {
            failOutOfRoom();
        }
    }

    bool WriteStream::makeRoom( uint64_t wanted )
    {
        // Flushes only when the window is full; any room at all, even one byte, lets the caller
        // copy a partial chunk.
        if( position == capacity )
        {
            flush( wanted );
        }
        if( capacity - position != 0u )
        {
            return true;
        }
        // No room after the flush: the rest of this write is dropped.
        if( error == ErrorId_Ok )
        {
            setError( ErrorId_EofReached );
        }
        return false;
    }

    void WriteStream::writeBytesSlow( const uint8_t* pData, uint64_t count )
    {
        while( count != 0u )
        {
            // makeRoom answers true only when at least one byte is free, so each pass copies a
            // nonzero chunk and the loop ends.
            if( !makeRoom( count ) )
            {
                return;
            }
            const uint64_t room = capacity - position;
            const uint64_t chunk = count < room ? count : room;
            memcpy( pBuffer + position, pData, chunk );
            position += chunk;
            pData += chunk;
            count -= chunk;
        }
    }

    void WriteStream::writeString( const char* pText )
    {
        if( pText == nullptr )
        {
            return;
        }
        while( *pText != '\0' )
        {
            if( !makeRoom( 1u ) )
            {
                return;
            }
            // Copies the text in runs that fit the window; the terminator itself is never written.
            while( position < capacity && *pText != '\0' )
            {
                pBuffer[ position++ ] = uint8_t( *pText++ );
            }
        }
    }

    void WriteStream::writePadding( uint64_t alignment )
    {
        static const uint8_t zeros[ 4 ] = {};
        // The number of bytes needed to reach the next multiple of alignment, which must be
        // nonzero. Example: with alignment 8 after 13 bytes, 13 % 8 = 5 and (8 - 5) % 8 = 3 zeros.
        // After 16 bytes, the outer % turns 8 into 0.
        uint64_t count = ( alignment - getWrittenSize() % alignment ) % alignment;
        while( count >= 4u )
        {
            writeBytes( zeros, 4u );
            count -= 4u;
        }
        if( count != 0u )
        {
            writeBytes( zeros, count );
        }
    }

    void ReadStream::open( const ReadWindow& window, RefillFunction refill, SeekFunction seekFn, const char* pStreamName )
    {
        showWindow( window );
        error = ErrorId_Ok;
        refillFunction = refill;
        seekFunction = seekFn;
        pName = pStreamName;
    }

    void ReadStream::showWindow( const ReadWindow& window )
    {
        pBuffer = static_cast< const uint8_t* >( window.pData );
        size = window.size;
        // window.offset is the stream offset of the window's first byte, so the stream position is
        // windowOffset + position.
        windowOffset = window.offset;
        position = 0u;
    }

    void ReadStream::setError( ErrorId newError )
    {
        if( newError == ErrorId_Ok || error != ErrorId_Ok )
        {
            return;
        }
        error = newError;
        refillFunction = &ReadStream::yieldNothing;
        yieldNothing( this );
    }

    uint64_t ReadStream::yieldNothing( ReadStream* pStream )
    {
        // The consumed bytes are folded into windowOffset before the zeros are shown, so offsets
        // keep counting as zeros are read.
        pStream->windowOffset += pStream->position;
        pStream->pBuffer = s_zeroWindow;
        pStream->size = sizeof( s_zeroWindow );
        pStream->position = 0u;
        return 0u;
    }

    uint64_t ReadStream::failUnsupported( ReadStream* pStream )
    {
        // Has the same shape as yieldNothing. It records NotImplemented, and setError then shows
        // the zero window.
        pStream->setError( ErrorId_NotImplemented );
        return 0u;
    }

    void ReadStream::refill()
    {
        if( refillFunction == nullptr )
        {
            setError( ErrorId_Internal );
            return;
        }
        refillFunction( this );
        // After a refill the window must hold an unread byte; readBytesSlow, seek and the copy
        // loops rely on this to make progress.
        if( position >= size )
        {
            // A refill must deliver bytes or record an error; never read outside the window.
            if( error == ErrorId_Ok )
            {
                setError( ErrorId_Internal );
            }
            else
            {
                // A refill function may record an error without showing a window; the zero window
                // still gives readers bytes.
                refillFunction = &ReadStream::yieldNothing;
                yieldNothing( this );
            }
        }
    }

    void ReadStream::readBytesSlow( uint8_t* pDestination, uint64_t count )
    {
        while( count != 0u )
        {
            if( position >= size )
            {
                refill();
            }
            // refill leaves at least one unread byte, so available is never zero here.
            const uint64_t available = size - position;
            const uint64_t chunk = count < available ? count : available;
            memcpy( pDestination, pBuffer + position, chunk );
            position += chunk;
            pDestination += chunk;
            count -= chunk;
        }
    }

    void ReadStream::seek( uint64_t target )
    {
        // Targets inside the current window, its end included, need no I/O. Example: with
        // windowOffset 100 and size 50, target 120 sets position 20 and target 150 sets position
        // 50.
        if( windowOffset <= target && target - windowOffset <= size )
        {
            position = target - windowOffset;
            return;
        }
        if( seekFunction != nullptr )
        {
            seekFunction( this, target );
            return;
        }
        // Example: windowOffset 100, size 50, position 10 and target 200 give remaining 90. Forty
        // bytes are dropped from this window, then 50 from refilled ones.
        if( target > windowOffset + position )
        {
            // Forward without a seek function: read and drop the bytes in between.
            uint64_t remaining = target - windowOffset - position;
            while( remaining != 0u )
            {
                if( position >= size )
                {
                    refill();
                }
                const uint64_t available = size - position;
                const uint64_t chunk = remaining < available ? remaining : available;
                position += chunk;
                remaining -= chunk;
            }
            return;
        }
        // A backward seek outside the window with no seek function cannot be done.
        setError( ErrorId_NotSupported );
    }

    namespace
    {
        // Only called once the read stream has an error. EofReached there means the copy read to
        // the end, so the write stream's error decides, and it is Ok if every write succeeded.
        ErrorId finishCopy( const WriteStream* pWriteStream, const ReadStream* pReadStream )
        {
            // The end of the read stream is the normal end of a copy.
            return pReadStream->error == ErrorId_EofReached ? pWriteStream->error : pReadStream->error;
        }
    }

    ErrorId copyStream( WriteStream* pWriteStream, ReadStream* pReadStream )
    {
        if( pWriteStream == nullptr || pReadStream == nullptr )
        {
            return ErrorId_InvalidArgument;
        }
        // Write errors do not stop the loop; a failed write stream swallows bytes into its scrap
        // area until the read side ends.
        while( pReadStream->error == ErrorId_Ok )
        {
            if( pReadStream->position >= pReadStream->size )
            {
                pReadStream->refill();
                if( pReadStream->error != ErrorId_Ok )
                {
                    break;
                }
            }
            pWriteStream->writeBytes( pReadStream->pBuffer + pReadStream->position,
                                      pReadStream->size - pReadStream->position );
            // The whole window is handed over at once, then marked consumed.
            pReadStream->position = pReadStream->size;
        }
        return finishCopy( pWriteStream, pReadStream );
    }

    ErrorId copyStreamBytes( WriteStream* pWriteStream, ReadStream* pReadStream, uint64_t count )
    {
        if( pWriteStream == nullptr || pReadStream == nullptr )
        {
            return ErrorId_InvalidArgument;
        }
        while( pReadStream->error == ErrorId_Ok )
        {
            // Checked before any refill, so copying exactly the bytes left in the window returns
            // Ok without asking for another window.
            if( count == 0u )
            {
                return ErrorId_Ok;
            }
            if( pReadStream->position >= pReadStream->size )
            {
                pReadStream->refill();
                if( pReadStream->error != ErrorId_Ok )
                {
                    break;
                }
            }
            const uint64_t available = pReadStream->size - pReadStream->position;
            const uint64_t chunk = count < available ? count : available;
            pWriteStream->writeBytes( pReadStream->pBuffer + pReadStream->position, chunk );
            pReadStream->position += chunk;
            count -= chunk;
        }
        return finishCopy( pWriteStream, pReadStream );
    }
}
