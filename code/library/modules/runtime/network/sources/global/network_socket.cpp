/*
 * Helpers under the socket layer: the name and %k formatter of a socket type, insertion into a
 * fixed socket set, the mapping from socket error codes to ErrorId, two stream adapters over a
 * connected socket, and a smoothed rate estimate. SocketReadStream fills its window with one
 * receive per refill. SocketWriteStream collects bytes in its own buffer and sends all of them on
 * flush, waiting on the socket whenever a send takes nothing. Neither adapter owns its handle:
 * open and close only swap it, and re-opening closes first, so a pending write is flushed to the
 * old socket before the new one is taken.
 */
#include "network/sources/global/network_socket.h"

#include "base/sources/global/trace.h"

namespace quor
{
    void formatSocketTypeArgument( WriteStream* pStream, const FormatSpecification* /*pSpec*/, const void* pValue )
    {
        // The formatter reads the argument as a u32, so any value formats, and an unlisted one
        // prints as the empty name.
        formatString( pStream, "%s", getSocketTypeName( *static_cast< const uint32_t* >( pValue ) ) );
    }

    const char* getSocketTypeName( uint32_t type )
    {
        switch( type )
        {
        case SocketType_Invalid:
            return "invalid";
        case SocketType_Tcp:
            return "tcp";
        case SocketType_Udp:
            return "udp";
        default:
            return "";
        }
    }

    // The duplicate search runs before the capacity test, so a full set still answers true for a
    // socket it already holds, and the count does not grow.
    bool addSocketToSet( SocketSet* pSet, SocketHandle socket )
    {
        for( uint64_t i = 0u; i < pSet->count; ++i )
        {
            if( pSet->sockets[ i ] == socket )
            {
                return true;
            }
        }
        if( pSet->count >= SocketSetCapacity )
        {
            return false;
        }
        pSet->sockets[ pSet->count ] = socket;
        ++pSet->count;
        return true;
    }

    void clearSocketSet( SocketSet* pSet ) { pSet->count = 0u; }

    // Would-block, in-progress and timed-out all become ErrorId_TimeOut, which callers read as
    // "not done yet" rather than as a failure; 0 becomes ErrorId_Ok.
    ErrorId translateSocketError( int32_t winSockError )
    {
        struct Entry
        {
            int32_t code;
            ErrorId error;
        };
        static constexpr Entry s_table[] = {
            { 0, ErrorId_Ok },
            { WinSockError_WouldBlock, ErrorId_TimeOut },
            { WinSockError_ConnectionReset, ErrorId_ConnectionClosed },
            { WinSockError_InProgress, ErrorId_TimeOut },
            { WinSockError_Already, ErrorId_AlreadyInProgress },
            { WinSockError_IsConnected, ErrorId_AlreadyConnected },
            { WinSockError_NotConnected, ErrorId_NoConnection },
            { WinSockError_ConnectionRefused, ErrorId_ConnectionRefused },
            { WinSockError_TimedOut, ErrorId_TimeOut },
            { WinSockError_NetworkDown, ErrorId_NetworkDown },
            { WinSockError_NetworkUnreachable, ErrorId_NetworkUnreachable },
        };
        for( const Entry& entry : s_table )
        {
            if( entry.code == winSockError )
            {
                return entry.error;
            }
        }
        // Only codes missing from the table reach this trace; the caller sees
        // ErrorId_GenericError.
        traceError( "[network] Unknown Socket Error %d\n", winSockError );
        return ErrorId_GenericError;
    }

    // The base is opened over an empty window even before a socket is set, so a read before open
    // reaches refillFromSocket, which answers 0 because the socket is none.
    SocketReadStream::SocketReadStream() : ReadStream{}, socket( InvalidSocketHandle ), buffer{}
    {
        ReadStream::open( ReadWindow{ buffer, 0u, 0u }, &SocketReadStream::refillFromSocket, nullptr,
                          "SocketReadStream" );
    }

    SocketReadStream::SocketReadStream( SocketHandle socketHandle ) : SocketReadStream() { open( socketHandle ); }

    SocketReadStream::~SocketReadStream() { close(); }

    // Re-opening resets the window to the empty buffer; the handle is stored last, after close has
    // let go of the old one.
    void SocketReadStream::open( SocketHandle socketHandle )
    {
        close();
        ReadStream::open( ReadWindow{ buffer, 0u, 0u }, &SocketReadStream::refillFromSocket, nullptr,
                          "SocketReadStream" );
        socket = socketHandle;
    }

    void SocketReadStream::close() { socket = InvalidSocketHandle; }

    // windowOffset grows by the size of the window being replaced, so the stream's total offset
    // stays continuous. For example, a first refill of 2,048 bytes and then a second one leaves
    // windowOffset at 2,048. An earlier error stays in force: every later refill answers 0 without
    // touching the socket.
    uint64_t SocketReadStream::refillFromSocket( ReadStream* pStream )
    {
        SocketReadStream* pSelf = static_cast< SocketReadStream* >( pStream );
        pSelf->windowOffset += pSelf->size;
        pSelf->pBuffer = pSelf->buffer;
        pSelf->size = 0u;
        pSelf->position = 0u;
        if( pSelf->error != ErrorId_Ok || pSelf->socket == InvalidSocketHandle )
        {
            return 0u;
        }
        const SocketResult result = receiveFromStreamSocket( pSelf->socket, pSelf->buffer, BufferSize );
        if( result.error != ErrorId_Ok )
        {
            pSelf->setError( result.error );
            return 0u;
        }
        // A would-block receive is success with 0 bytes, so the window stays empty and no error is
        // set.
        pSelf->size = result.value;
        return result.value;
    }

    // As with the read stream, the base is opened over the stream's own buffer before any socket
    // is set.
    SocketWriteStream::SocketWriteStream() : WriteStream{}, socket( InvalidSocketHandle ), buffer{}
    {
        WriteStream::open( buffer, BufferSize, &SocketWriteStream::flushToSocket, "SocketWriteStream" );
    }

    SocketWriteStream::SocketWriteStream( SocketHandle socketHandle ) : SocketWriteStream() { open( socketHandle ); }

    SocketWriteStream::~SocketWriteStream() { close(); }

    void SocketWriteStream::open( SocketHandle socketHandle )
    {
        close();
        WriteStream::open( buffer, BufferSize, &SocketWriteStream::flushToSocket, "SocketWriteStream" );
        socket = socketHandle;
    }

    // Flushing only when a socket is set keeps a stream that was never opened from sending.
    void SocketWriteStream::close()
    {
        if( socket != InvalidSocketHandle )
        {
            flush( 0u );
        }
        socket = InvalidSocketHandle;
    }

    // The wanted size is ignored: every flush tries to send the whole filled part of the buffer,
    // and the answer is that part's size.
    uint64_t SocketWriteStream::flushToSocket( WriteStream* pStream, uint64_t /*wanted*/ )
    {
        SocketWriteStream* pSelf = static_cast< SocketWriteStream* >( pStream );
        const uint64_t pending = pSelf->position;
        uint64_t sent = 0u;
        // A stream socket may take part of the bytes or none (would block): what it left is sent again until all
        // went out or an error ends the stream, so that no byte is lost between the windows.
        while( sent < pending && pSelf->error == ErrorId_Ok && pSelf->socket != InvalidSocketHandle )
        {
            const SocketResult result = sendToStreamSocket( pSelf->socket, pSelf->buffer + sent, pending - sent );
            if( result.error != ErrorId_Ok )
            {
                pSelf->setError( result.error );
                break;
            }
            // Zero bytes taken means the send would block. The flush waits for writability for up
            // to WaitTimeoutNs; a wait that fails or times out sets the stream's error, which ends
            // the loop.
            if( result.value == 0u )
            {
                SocketSet set = {};
                addSocketToSet( &set, pSelf->socket );
                const ErrorId waitError = waitForAsyncOperationResult( nullptr, nullptr, &set, nullptr, WaitTimeoutNs );
                if( waitError != ErrorId_Ok )
                {
                    pSelf->setError( waitError );
                    break;
                }
            }
            sent += result.value;
        }
        // The full buffer is shown again as an empty window for the next writes, whatever the loop
        // achieved.
        pSelf->showWindow( pSelf->buffer, BufferSize );
        return pending;
    }

    // A base of 0 only updates the count, which avoids a division by zero. Otherwise the ratio
    // gets a 0.1 bonus above 1.1, is clamped to [0, 2], and moves the factor a tenth of the way
    // toward it. Example: base 100, value 150 and factor 1.0 give a ratio of 1.5, adjusted to 1.6;
    // the factor becomes 1.0 + 0.6 × 0.1 = 1.06, and the rate becomes 106.
    void RateEstimator::update( uint32_t base, Sample sample )
    {
        // The count is the smaller of the stored count and the sample's count, plus one: a stored
        // 5 with a sample count of 3 gives 4.
        sampleCount = ( sampleCount < sample.count ? sampleCount : sample.count ) + 1u;
        if( base == 0u )
        {
            return;
        }
        lastRatio = float( sample.value ) / float( base );
        float adjusted = lastRatio > 1.1f ? lastRatio + 0.1f : lastRatio;
        adjusted = adjusted < 0.0f ? 0.0f : ( adjusted > 2.0f ? 2.0f : adjusted );
        smoothedFactor += ( adjusted - smoothedFactor ) * 0.1f;
        const float value = float( base ) * smoothedFactor;
        // A non-positive product gives a rate of 0, so the float-to-unsigned conversion never sees
        // a negative value.
        rate = value <= 0.0f ? 0u : uint32_t( value );
    }
}
