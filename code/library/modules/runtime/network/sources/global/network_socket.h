#pragma once

#include "base/sources/global/error.h"
#include "base/sources/global/format_string.h"
#include "base/sources/global/stream.h"
#include "network/sources/global/network_address.h"

#include <cstdint>

// The thin IPv4 socket layer every network module stands on. Every outcome becomes an ErrorId; nothing here
// allocates, blocks unless asked to, or keeps state beyond the operating system's (and the library start count).
namespace quor
{
    // The operating system's socket as u64; all bits set is no socket.
    using SocketHandle = uint64_t;
    constexpr SocketHandle InvalidSocketHandle = ~uint64_t( 0u );

    enum SocketType : uint32_t
    {
        SocketType_Invalid = 0,
        SocketType_Tcp = 1,
        SocketType_Udp = 2,
    };
    // "invalid", "tcp", "udp"; "" for other values.
    const char* getSocketTypeName( uint32_t type );
    // "%k" of a SocketType: its name.
    void formatSocketTypeArgument( WriteStream* pStream, const FormatSpecification* pSpec, const void* pValue );
    QUOR_DECLARE_CUSTOM_FORMATTER( SocketType, formatSocketTypeArgument );

    // Options of createNetworkSocket, applied in this order. 0x10 and the bits above 0x40 mean nothing.
    enum SocketFlags : uint32_t
    {
        SocketFlags_None = 0x00,
        SocketFlags_NonBlocking = 0x01,
        SocketFlags_NoDelay = 0x02,
        SocketFlags_ReuseAddress = 0x04,
        SocketFlags_Broadcast = 0x08,
        SocketFlags_LargeReceiveBuffer = 0x20,
        SocketFlags_LargeSendBuffer = 0x40,
    };
    constexpr int32_t LargeSocketBufferSize = 1048576;

    // A handle, or a byte count: all bits set (handle) or 0 (count) when error is not ErrorId_Ok.
    struct SocketResult
    {
        ErrorId error;
        uint64_t value;
    };

    // Up to 64 sockets waited on together.
    constexpr uint64_t SocketSetCapacity = 64u;
    struct SocketSet
    {
        SocketHandle sockets[ SocketSetCapacity ];
        uint64_t count;
    };
    // False when the set is full; a socket already in it is not added twice.
    bool addSocketToSet( SocketSet* pSet, SocketHandle socket );
    void clearSocketSet( SocketSet* pSet );

    // Bit i is set when socket i of the matching set is ready.
    struct SocketReadyMasks
    {
        uint64_t readable;
        uint64_t writable;
        uint64_t failed;
    };

    struct SocketPair
    {
        ErrorId error;
        SocketHandle first;
        SocketHandle second;
    };

    // Creation and configuration. Type 1 is a TCP stream socket, anything else UDP. A failed option closes the new
    // socket: no half-configured socket is returned.
    SocketResult createNetworkSocket( uint32_t type, uint32_t flags );
    ErrorId bindSocket( SocketHandle socket, const NetworkAddress& address );
    ErrorId connectSocket( SocketHandle socket, const NetworkAddress& address );
    ErrorId listenSocket( SocketHandle socket, int32_t backlog );
    // The peer address is written only on success.
    SocketResult acceptSocket( SocketHandle socket, NetworkAddress* pPeerAddress );
    // Shuts down both directions and closes; results are ignored.
    void closeSocket( SocketHandle socket );
    ErrorId getSocketLocalAddress( NetworkAddress* pAddress, SocketHandle socket );
    ErrorId getSocketPeerAddress( NetworkAddress* pAddress, SocketHandle socket );
    // The pending error of the socket (SO_ERROR), translated.
    ErrorId getSocketError( SocketHandle socket );
    bool setSocketNoDelay( SocketHandle socket );
    // For sockets made elsewhere (an accepted connection does not take its listener's mode on every platform).
    bool setSocketNonBlocking( SocketHandle socket );

    // Transfer. A zero length makes no call and answers 0 bytes. Would-block is success with 0 bytes; 0 bytes from
    // the system is 53 (connection closed).
    SocketResult sendToSocket( SocketHandle socket, const NetworkAddress& target, const void* pData, uint64_t length );
    SocketResult receiveFromSocket( SocketHandle socket, NetworkAddress* pSender, void* pBuffer, uint64_t capacity );
    SocketResult sendToStreamSocket( SocketHandle socket, const void* pData, uint64_t length );
    SocketResult receiveFromStreamSocket( SocketHandle socket, void* pBuffer, uint64_t capacity );

    // Waits until a socket of the sets is ready or the time-out passes (all bits set: no limit; 0: a poll). 42 (time
    // out) when none is ready. Sets may be null; the masks are written only when asked for and something is ready.
    ErrorId waitForAsyncOperationResult( SocketReadyMasks* pMasks, const SocketSet* pReadSet,
                                         const SocketSet* pWriteSet, const SocketSet* pFailedSet, uint64_t timeoutNs );

    // Counted start and stop of the socket library: every start is paired with one stop.
    void startWinSock();
    void stopWinSock();
    // The process-wide start count.
    int32_t getWinSockReferenceCount();

    // Error codes of the socket interface the protocol was first written against; callers and traces may still
    // name them.
    enum WinSockError : int32_t
    {
        WinSockError_WouldBlock = 10035,
        WinSockError_InProgress = 10036,
        WinSockError_Already = 10037,
        WinSockError_NetworkDown = 10050,
        WinSockError_NetworkUnreachable = 10051,
        WinSockError_ConnectionReset = 10054,
        WinSockError_IsConnected = 10056,
        WinSockError_NotConnected = 10057,
        WinSockError_TimedOut = 10060,
        WinSockError_ConnectionRefused = 10061,
    };
    // The table of those codes; an unlisted code is traced and becomes 11 (generic error).
    ErrorId translateSocketError( int32_t winSockError );
    // The same table for this platform's errno values; an unlisted value is traced and becomes 11.
    ErrorId translateSocketErrno( int32_t errorNumber );

    // Two connected, non-blocking TCP sockets on 127.0.0.1 with no-delay: a wake-up channel.
    SocketPair createSocketPair();

    // A read stream over a connected socket: each refill is one receive of up to 2,048 bytes; a would-block refill
    // yields nothing. Closing sets the socket to none without closing it.
    struct SocketReadStream : ReadStream
    {
        static constexpr uint64_t BufferSize = 2048u;

        SocketHandle socket;
        uint8_t buffer[ BufferSize ];

        SocketReadStream();
        explicit SocketReadStream( SocketHandle socketHandle );
        ~SocketReadStream();
        SocketReadStream( const SocketReadStream& ) = delete;
        SocketReadStream& operator=( const SocketReadStream& ) = delete;

        // Opening an open stream closes it first.
        void open( SocketHandle socketHandle );
        void close();

        static uint64_t refillFromSocket( ReadStream* pStream );
    };

    // A write stream over a connected socket: bytes collect in a 2,048-byte buffer; a flush sends them all (a
    // partial or blocked send is continued after a wait). Closing flushes first, then sets the socket to none
    // without closing it.
    struct SocketWriteStream : WriteStream
    {
        static constexpr uint64_t BufferSize = 2048u;
        // How long a flush waits for a blocked socket to take more bytes before it gives up with 42 (time out).
        static constexpr uint64_t WaitTimeoutNs = 5000000000u;

        SocketHandle socket;
        uint8_t buffer[ BufferSize ];

        SocketWriteStream();
        explicit SocketWriteStream( SocketHandle socketHandle );
        ~SocketWriteStream();
        SocketWriteStream( const SocketWriteStream& ) = delete;
        SocketWriteStream& operator=( const SocketWriteStream& ) = delete;

        void open( SocketHandle socketHandle );
        void close();

        static uint64_t flushToSocket( WriteStream* pStream, uint64_t wanted );
    };

    // A smoothed rate from samples against a base rate.
    struct RateEstimator
    {
        uint32_t rate;
        uint32_t sampleCount;
        float lastRatio;
        float smoothedFactor;

        struct Sample
        {
            uint32_t value;
            uint32_t count;
        };

        void update( uint32_t base, Sample sample );
    };
}
