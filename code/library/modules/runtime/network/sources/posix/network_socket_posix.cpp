/*
 * Implements the socket layer on POSIX systems for IPv4 only: creation with optional modes, bind,
 * connect, listen and accept, datagram and stream transfers, readiness waits and a connected
 * loopback pair. Handles are descriptors widened to SocketHandle and narrowed back by toDescriptor
 * before each system call. Failing calls hand errno to translateSocketErrno, whose table maps
 * system errors to ErrorId values. Datagram and stream transfers share finishSend and
 * finishReceive, so a would-block or a closed peer reads the same for both. A process-wide counter
 * stands in for a library start and stop.
 */
#include "network/sources/global/network_socket.h"

#include "base/sources/global/trace.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace quor
{
    namespace
    {
        // Counts startWinSock calls minus stopWinSock calls. It is atomic so that threads may
        // start and stop at the same time.
        std::atomic< int32_t > s_winSockReferenceCount{ 0 };

        // A handle above the largest int becomes -1. closeSocket skips it, poll ignores it, and
        // the other calls fail with EBADF, which translateSocketErrno traces and maps to
        // ErrorId_GenericError.
        int toDescriptor( SocketHandle socket ) { return socket > uint64_t( 0x7fffffff ) ? -1 : int( socket ); }

        // What the traces print as "socket=%d".
        int32_t toSigned( SocketHandle socket ) { return int32_t( uint32_t( socket ) ); }

        // The port is swapped to network order here, but ip4Address is copied as is.
        // NetworkAddress must therefore already hold the address in network order, as
        // parseIp4Address and resolveHostAddress produce it.
        sockaddr_in makeSocketAddress( const NetworkAddress& address )
        {
            sockaddr_in socketAddress;
            memset( &socketAddress, 0, sizeof( socketAddress ) );
            socketAddress.sin_family = AF_INET;
            socketAddress.sin_port = htons( address.port );
            socketAddress.sin_addr.s_addr = address.ip4Address;
            return socketAddress;
        }

        // Inverse of makeSocketAddress: the port comes back in host order and the address stays in
        // network order. Example: port bytes 0x1f, 0x90 give 8080.
        NetworkAddress readSocketAddress( const sockaddr_in& socketAddress )
        {
            return NetworkAddress{ socketAddress.sin_addr.s_addr, ntohs( socketAddress.sin_port ) };
        }

        // Both values are tested because the two names may or may not share a value on a given
        // system.
        bool isWouldBlock( int errorNumber ) { return errorNumber == EAGAIN || errorNumber == EWOULDBLOCK; }

        bool setIntegerOption( int descriptor, int level, int option, int value )
        {
            return setsockopt( descriptor, level, option, &value, sizeof( value ) ) == 0;
        }

        // Reads the current status flags first, so that adding O_NONBLOCK keeps any flags already
        // set.
        bool setNonBlocking( int descriptor )
        {
            const int flags = fcntl( descriptor, F_GETFL, 0 );
            return flags != -1 && fcntl( descriptor, F_SETFL, flags | O_NONBLOCK ) == 0;
        }

        // Sends never raise SIGPIPE: a closed peer is an error result, not a signal.
        constexpr int SendFlags = MSG_NOSIGNAL;

        // The options a socket's flags ask for, in the order they are set, with what a failure traces.
        struct SocketOptionStep
        {
            // The SocketFlags bit that asks for this step.
            uint32_t flag;
            int level;
            int option;
            // A value of 1 turns a boolean option on; for the buffer options LargeSocketBufferSize
            // is a size in bytes.
            int value;
            const char* pErrorFormat;  // takes the system's error
            bool hexError;             // the error goes out unsigned
            const char* pMessage;      // null: none
        };

        // Order matters: createNetworkSocket stops at the first failing step, so a failed
        // TCP_NODELAY leaves the buffer sizes unset. Only the SO_SNDBUF step has no second
        // message.
        const SocketOptionStep s_optionSteps[] = {
            { SocketFlags_NoDelay, IPPROTO_TCP, TCP_NODELAY, 1, "[network] error %d while setting option TCP_NODELAY.\n",
              false, "[network] Could not activate no delay socket mode!\n" },
            { SocketFlags_ReuseAddress, SOL_SOCKET, SO_REUSEADDR, 1,
              "[network] error %d while setting option SO_REUSEADDR.\n", false,
              "[network] Could not activate reuse addr socket mode!\n" },
            { SocketFlags_Broadcast, SOL_SOCKET, SO_BROADCAST, 1, "[network] error %d while setting option SO_BROADCAST.\n",
              false, "[network] Could not activate broadcast socket mode!\n" },
            { SocketFlags_LargeReceiveBuffer, SOL_SOCKET, SO_RCVBUF, LargeSocketBufferSize,
              "[network] error 0x%80X while setting option SO_RCVBUF.\n", true, "[network] Could not set big recv buffer!\n" },
            { SocketFlags_LargeSendBuffer, SOL_SOCKET, SO_SNDBUF, LargeSocketBufferSize,
              "[network] error 0x%80X while setting option SO_SNDBUF.\n", true, nullptr },
        };

        // What a send or receive that moved no bytes means. Would-block (and on stream sockets a time-out) is no
        // data yet, a peer that went away is a closed connection; the rest are traced errors.
        SocketResult finishSend( SocketHandle socket, ssize_t sent, bool stream )
        {
            // A positive count is the number of bytes moved, which may be fewer than asked for.
            if( sent > 0 )
            {
                return SocketResult{ ErrorId_Ok, uint64_t( sent ) };
            }
            // Send callers skip zero-length requests before reaching here, so a zero here is taken
            // to mean the peer is gone.
            if( sent == 0 )
            {
                return SocketResult{ ErrorId_ConnectionClosed, 0u };
            }
            // errno is read before any trace, since a trace may change it.
            const int errorNumber = errno;
            if( isWouldBlock( errorNumber ) || ( stream && errorNumber == ETIMEDOUT ) )
            {
                return SocketResult{ ErrorId_Ok, 0u };
            }
            // Unlike finishReceive, a send also treats ENOTCONN and EPIPE as a closed connection.
            // Because of SendFlags, EPIPE arrives as an error code rather than as SIGPIPE.
            if( errorNumber == ECONNRESET || errorNumber == ENOTCONN || errorNumber == EPIPE )
            {
                traceVerbose( "[network] Connection reset by peer (socket=%d).\n", toSigned( socket ) );
                return SocketResult{ ErrorId_ConnectionClosed, 0u };
            }
            if( stream )
            {
                traceError( "[network] Could not send data to TCP Socket. (socket=%d) error=0x%08x!\n",
                            toSigned( socket ), uint32_t( errorNumber ) );
            }
            else
            {
                traceError( "[network] Could not send data to TCP Socket. (socket=%d) error=%d\n", toSigned( socket ),
                            int32_t( errorNumber ) );
            }
            // Other errors go through the table, e.g. ENETUNREACH becomes
            // ErrorId_NetworkUnreachable. A value missing from the table yields
            // ErrorId_GenericError.
            return SocketResult{ translateSocketErrno( errorNumber ), 0u };
        }

        SocketResult finishReceive( SocketHandle socket, ssize_t received, bool stream )
        {
            if( received > 0 )
            {
                return SocketResult{ ErrorId_Ok, uint64_t( received ) };
            }
            // An empty datagram on a datagram socket also returns 0, so it too is reported as a
            // closed connection.
            if( received == 0 )
            {
                return SocketResult{ ErrorId_ConnectionClosed, 0u };
            }
            const int errorNumber = errno;
            if( isWouldBlock( errorNumber ) || ( stream && errorNumber == ETIMEDOUT ) )
            {
                return SocketResult{ ErrorId_Ok, 0u };
            }
            // Only a reset counts as closed here, and it is traced at info level rather than as an
            // error.
            if( errorNumber == ECONNRESET )
            {
                traceInfo( "[network] Connection reset by peer. (socket=%d)\n", toSigned( socket ) );
                return SocketResult{ ErrorId_ConnectionClosed, 0u };
            }
            traceError( "[network] Could not receive data from TCP Socket. (socket=%d) error=%d\n", toSigned( socket ),
                        int32_t( errorNumber ) );
            return SocketResult{ translateSocketErrno( errorNumber ), 0u };
        }

        // getsockname or getpeername.
        ErrorId readNamedAddress( NetworkAddress* pAddress, SocketHandle socket,
                                  int ( *pQuery )( int, sockaddr*, socklen_t* ) )
        {
            // length is both in and out: it starts at the sockaddr_in size, and the query writes
            // back the size of the address it filled.
            sockaddr_in socketAddress;
            socklen_t length = sizeof( socketAddress );
            if( pQuery( toDescriptor( socket ), reinterpret_cast< sockaddr* >( &socketAddress ), &length ) != 0 )
            {
                return translateSocketErrno( errno );
            }
            *pAddress = readSocketAddress( socketAddress );
            return ErrorId_Ok;
        }
    }

    SocketResult createNetworkSocket( uint32_t type, uint32_t flags )
    {
        // Any type other than SocketType_Tcp opens a datagram socket. SOCK_CLOEXEC keeps the
        // descriptor out of programs started by exec.
        const int descriptor = socket( AF_INET, ( type == SocketType_Tcp ? SOCK_STREAM : SOCK_DGRAM ) | SOCK_CLOEXEC, 0 );
        if( descriptor == -1 )
        {
            const int errorNumber = errno;
            traceError( "[network] Could not create socket, error=0x%08x!\n", uint32_t( errorNumber ) );
            return SocketResult{ translateSocketErrno( errorNumber ), InvalidSocketHandle };
        }
        const SocketHandle handle = SocketHandle( descriptor );

        // Each step keeps the system's error before any trace can overwrite it.
        bool failed = false;
        int errorNumber = 0;
        // Non-blocking mode is set before the option steps, so its failure skips all of them.
        if( !failed && ( flags & SocketFlags_NonBlocking ) != 0u && !setNonBlocking( descriptor ) )
        {
            errorNumber = errno;
            traceError( "[network] Could not activate non blocking socket mode!\n" );
            failed = true;
        }
        for( const SocketOptionStep& step : s_optionSteps )
        {
            // A step is skipped once an earlier one has failed or when its flag is absent, and a
            // successful setsockopt also moves on. Example: with NoDelay|Broadcast and
            // SO_BROADCAST failing, both of its lines are traced, the steps stop, and the socket
            // is closed before the translated errno is returned.
            if( failed || ( flags & step.flag ) == 0u || setIntegerOption( descriptor, step.level, step.option, step.value ) )
            {
                continue;
            }
            errorNumber = errno;
            if( step.hexError )
            {
                traceError( step.pErrorFormat, uint32_t( errorNumber ) );
            }
            else
            {
                traceError( step.pErrorFormat, int32_t( errorNumber ) );
            }
            if( step.pMessage != nullptr )
            {
                traceError( step.pMessage );
            }
            failed = true;
        }
        if( failed )
        {
            // The half-set-up socket is closed, so a failure hands back no descriptor. errorNumber
            // was saved before this close.
            closeSocket( handle );
            return SocketResult{ translateSocketErrno( errorNumber ), InvalidSocketHandle };
        }
        return SocketResult{ ErrorId_Ok, handle };
    }

    bool setSocketNoDelay( SocketHandle socket )
    {
        if( !setIntegerOption( toDescriptor( socket ), IPPROTO_TCP, TCP_NODELAY, 1 ) )
        {
            const int errorNumber = errno;
            traceError( "[network] error %d while setting option TCP_NODELAY.\n", int32_t( errorNumber ) );
            // errno is restored after the trace, so a caller can still read the setsockopt error,
            // as createSocketPair does.
            errno = errorNumber;
            return false;
        }
        return true;
    }

    // Unlike setSocketNoDelay, this traces nothing and leaves errno as fcntl set it.
    bool setSocketNonBlocking( SocketHandle socket ) { return setNonBlocking( toDescriptor( socket ) ); }

    ErrorId bindSocket( SocketHandle socket, const NetworkAddress& address )
    {
        const sockaddr_in socketAddress = makeSocketAddress( address );
        if( bind( toDescriptor( socket ), reinterpret_cast< const sockaddr* >( &socketAddress ),
                  sizeof( socketAddress ) ) != 0 )
        {
            // Through the table, EADDRINUSE becomes ErrorId_InUse and EADDRNOTAVAIL becomes
            // ErrorId_NotFound.
            return translateSocketErrno( errno );
        }
        return ErrorId_Ok;
    }

    ErrorId connectSocket( SocketHandle socket, const NetworkAddress& address )
    {
        const sockaddr_in socketAddress = makeSocketAddress( address );
        if( connect( toDescriptor( socket ), reinterpret_cast< const sockaddr* >( &socketAddress ),
                     sizeof( socketAddress ) ) != 0 )
        {
            // On a non-blocking socket, a connect still under way fails with EINPROGRESS, which
            // the table turns into ErrorId_TimeOut. Its outcome can be read later through
            // getSocketError.
            return translateSocketErrno( errno );
        }
        return ErrorId_Ok;
    }

    ErrorId listenSocket( SocketHandle socket, int32_t backlog )
    {
        if( listen( toDescriptor( socket ), backlog ) != 0 )
        {
            return translateSocketErrno( errno );
        }
        return ErrorId_Ok;
    }

    SocketResult acceptSocket( SocketHandle socket, NetworkAddress* pPeerAddress )
    {
        sockaddr_in socketAddress;
        socklen_t length = sizeof( socketAddress );
        // No SOCK_NONBLOCK is passed, so the accepted descriptor is not put in non-blocking mode
        // here. SOCK_CLOEXEC is set as in createNetworkSocket.
        const int descriptor =
            accept4( toDescriptor( socket ), reinterpret_cast< sockaddr* >( &socketAddress ), &length, SOCK_CLOEXEC );
        if( descriptor == -1 )
        {
            return SocketResult{ translateSocketErrno( errno ), InvalidSocketHandle };
        }
        // The peer address is written only on success and only when the caller asks for it.
        if( pPeerAddress != nullptr )
        {
            *pPeerAddress = readSocketAddress( socketAddress );
        }
        return SocketResult{ ErrorId_Ok, SocketHandle( descriptor ) };
    }

    void closeSocket( SocketHandle socket )
    {
        const int descriptor = toDescriptor( socket );
        if( descriptor < 0 )
        {
            return;
        }
        // shutdown ends both directions for every descriptor sharing this socket, so the peer sees
        // the end of the stream. Its failure, such as ENOTCONN on a datagram socket, is ignored.
        shutdown( descriptor, SHUT_RDWR );
        close( descriptor );
    }

    ErrorId getSocketLocalAddress( NetworkAddress* pAddress, SocketHandle socket )
    {
        return readNamedAddress( pAddress, socket, &getsockname );
    }

    ErrorId getSocketPeerAddress( NetworkAddress* pAddress, SocketHandle socket )
    {
        return readNamedAddress( pAddress, socket, &getpeername );
    }

    ErrorId getSocketError( SocketHandle socket )
    {
        int value = 0;
        socklen_t length = sizeof( value );
        // There are two kinds of failure: getsockopt itself can fail, or the socket can hold a
        // pending error in value. Reading SO_ERROR clears that pending error, and 0 maps to
        // ErrorId_Ok.
        if( getsockopt( toDescriptor( socket ), SOL_SOCKET, SO_ERROR, &value, &length ) != 0 )
        {
            return translateSocketErrno( errno );
        }
        return translateSocketErrno( value );
    }

    SocketResult sendToSocket( SocketHandle socket, const NetworkAddress& target, const void* pData, uint64_t length )
    {
        // An empty send returns before the system call, because a zero result would otherwise
        // reach finishSend and read as a closed connection.
        if( length == 0u )
        {
            return SocketResult{ ErrorId_Ok, 0u };
        }
        const sockaddr_in socketAddress = makeSocketAddress( target );
        const ssize_t sent = sendto( toDescriptor( socket ), pData, size_t( length ), SendFlags,
                                     reinterpret_cast< const sockaddr* >( &socketAddress ), sizeof( socketAddress ) );
        return finishSend( socket, sent, false );
    }

    SocketResult receiveFromSocket( SocketHandle socket, NetworkAddress* pSender, void* pBuffer, uint64_t capacity )
    {
        // With no capacity, recvfrom would return 0, which finishReceive reports as a closed
        // connection, so this returns first.
        if( capacity == 0u )
        {
            return SocketResult{ ErrorId_Ok, 0u };
        }
        sockaddr_in socketAddress;
        socklen_t addressLength = sizeof( socketAddress );
        const ssize_t received = recvfrom( toDescriptor( socket ), pBuffer, size_t( capacity ), 0,
                                           reinterpret_cast< sockaddr* >( &socketAddress ), &addressLength );
        // The sender is filled in only when bytes arrived. On would-block or error, pSender keeps
        // its old value.
        if( received > 0 && pSender != nullptr )
        {
            *pSender = readSocketAddress( socketAddress );
        }
        return finishReceive( socket, received, false );
    }

    SocketResult sendToStreamSocket( SocketHandle socket, const void* pData, uint64_t length )
    {
        if( length == 0u )
        {
            return SocketResult{ ErrorId_Ok, 0u };
        }
        // This is one send call: a partial send reports the smaller count, and the caller must
        // send the rest.
        const ssize_t sent = send( toDescriptor( socket ), pData, size_t( length ), SendFlags );
        return finishSend( socket, sent, true );
    }

    SocketResult receiveFromStreamSocket( SocketHandle socket, void* pBuffer, uint64_t capacity )
    {
        if( capacity == 0u )
        {
            return SocketResult{ ErrorId_Ok, 0u };
        }
        // A 0 from recv is the peer's orderly close and becomes ErrorId_ConnectionClosed.
        const ssize_t received = recv( toDescriptor( socket ), pBuffer, size_t( capacity ), 0 );
        return finishReceive( socket, received, true );
    }

    ErrorId waitForAsyncOperationResult( SocketReadyMasks* pMasks, const SocketSet* pReadSet,
                                         const SocketSet* pWriteSet, const SocketSet* pFailedSet, uint64_t timeoutNs )
    {
        // poll, not select: descriptors may be numbered above select's fixed limit.
        pollfd entries[ 3u * SocketSetCapacity ];
        // Entries are laid out read set, then write set, then failed set, each in socket order.
        // The second pass below walks the same order to map each entry back to bit i of its set's
        // mask. A socket in two sets gets two entries.
        nfds_t entryCount = 0u;
        const SocketSet* sets[ 3 ] = { pReadSet, pWriteSet, pFailedSet };
        const short events[ 3 ] = { POLLIN, POLLOUT, POLLPRI };
        for( uint32_t setIndex = 0u; setIndex < 3u; ++setIndex )
        {
            const SocketSet* pSet = sets[ setIndex ];
            // Counts above SocketSetCapacity are cut to it, which keeps the entries within their
            // array.
            const uint64_t count = pSet == nullptr ? 0u : ( pSet->count < SocketSetCapacity ? pSet->count : SocketSetCapacity );
            for( uint64_t i = 0u; i < count; ++i )
            {
                // A handle that maps to -1 makes poll ignore the entry and leave its revents at 0.
                entries[ entryCount ].fd = toDescriptor( pSet->sockets[ i ] );
                entries[ entryCount ].events = events[ setIndex ];
                entries[ entryCount ].revents = 0;
                ++entryCount;
            }
        }

        timespec timeout;
        timespec* pTimeout = nullptr;
        // All ones means wait without limit, using a null timeout. Example: 1500000000 ns gives 1
        // s and 500000000 ns.
        if( timeoutNs != ~uint64_t( 0u ) )
        {
            timeout.tv_sec = time_t( timeoutNs / 1000000000u );
            timeout.tv_nsec = long( timeoutNs % 1000000000u );
            pTimeout = &timeout;
        }
        int readyCount;
        do
        {
            readyCount = ppoll( entries, entryCount, pTimeout, nullptr );
        } while( readyCount < 0 && errno == EINTR && pTimeout == nullptr );
        if( readyCount < 0 )
        {
            const int errorNumber = errno;
            if( errorNumber == EINTR )
            {
                return ErrorId_TimeOut;
            }
            traceError( "[network] waitForAsyncOperationResult: select reports error %d\n", int32_t( errorNumber ) );
            return translateSocketErrno( errorNumber );
        }
        if( readyCount == 0 )
        {
            return ErrorId_TimeOut;
        }
        if( pMasks != nullptr )
        {
            // Masks are cleared only when some entry is ready. On time-out or error they keep the
            // caller's values.
            pMasks->readable = 0u;
            pMasks->writable = 0u;
            pMasks->failed = 0u;
            uint64_t* masks[ 3 ] = { &pMasks->readable, &pMasks->writable, &pMasks->failed };
            // What select would report: an error or hang-up makes a socket readable and writable too.
            const short reported[ 3 ] = { short( POLLIN | POLLERR | POLLHUP ), short( POLLOUT | POLLERR | POLLHUP ),
                                          short( POLLPRI | POLLERR | POLLNVAL ) };
            nfds_t entryIndex = 0u;
            for( uint32_t setIndex = 0u; setIndex < 3u; ++setIndex )
            {
                const SocketSet* pSet = sets[ setIndex ];
                const uint64_t count =
                    pSet == nullptr ? 0u : ( pSet->count < SocketSetCapacity ? pSet->count : SocketSetCapacity );
                for( uint64_t i = 0u; i < count; ++i )
                {
                    if( ( entries[ entryIndex ].revents & reported[ setIndex ] ) != 0 )
                    {
                        *masks[ setIndex ] |= uint64_t( 1u ) << i;
                    }
                    ++entryIndex;
                }
            }
        }
        return ErrorId_Ok;
    }

    void startWinSock()
    {
        // The platform's sockets need no library start; the count is kept so that callers pair starts and stops
        // as they do everywhere.
        s_winSockReferenceCount.fetch_add( 1, std::memory_order_acq_rel );
    }

    void stopWinSock() { s_winSockReferenceCount.fetch_sub( 1, std::memory_order_acq_rel ); }

    int32_t getWinSockReferenceCount() { return s_winSockReferenceCount.load( std::memory_order_acquire ); }

    // A linear search over a small table in which the first match wins, so if EAGAIN and
    // EWOULDBLOCK share a value, both rows still give ErrorId_TimeOut. 0 maps to ErrorId_Ok, so
    // getSocketError reports no pending error as success. Example: EBADF is not listed, so it is
    // traced and becomes ErrorId_GenericError.
    ErrorId translateSocketErrno( int32_t errorNumber )
    {
        struct Entry
        {
            int32_t errorNumber;
            ErrorId error;
        };
        static constexpr Entry s_table[] = {
            { 0, ErrorId_Ok },
            { EWOULDBLOCK, ErrorId_TimeOut },
            { EAGAIN, ErrorId_TimeOut },
            { ECONNRESET, ErrorId_ConnectionClosed },
            { EPIPE, ErrorId_ConnectionClosed },
            { EINPROGRESS, ErrorId_TimeOut },
            { EALREADY, ErrorId_AlreadyInProgress },
            { EISCONN, ErrorId_AlreadyConnected },
            { ENOTCONN, ErrorId_NoConnection },
            { ECONNREFUSED, ErrorId_ConnectionRefused },
            { ETIMEDOUT, ErrorId_TimeOut },
            { ENETDOWN, ErrorId_NetworkDown },
            { ENETUNREACH, ErrorId_NetworkUnreachable },
            { EMFILE, ErrorId_OutOfFileHandles },
            { ENFILE, ErrorId_OutOfFileHandles },
            { ENOBUFS, ErrorId_OutOfMemory },
            { ENOMEM, ErrorId_OutOfMemory },
            { EADDRINUSE, ErrorId_InUse },
            // An address that no interface of this machine has.
            { EADDRNOTAVAIL, ErrorId_NotFound },
            { EINVAL, ErrorId_InvalidArgument },
            { EOPNOTSUPP, ErrorId_NotSupported },
            { ENOPROTOOPT, ErrorId_NotSupported },
            { EACCES, ErrorId_NoPermission },
        };
        for( const Entry& entry : s_table )
        {
            if( entry.errorNumber == errorNumber )
            {
                return entry.error;
            }
        }
        traceError( "[network] Unknown Socket Error %d\n", errorNumber );
        return ErrorId_GenericError;
    }

    SocketPair createSocketPair()
    {
        SocketPair pair = { ErrorId_Ok, InvalidSocketHandle, InvalidSocketHandle };
        SocketHandle listener = InvalidSocketHandle;
        int errorNumber = 0;
        const NetworkAddress loopback = { makeIp4Address( 127u, 0u, 0u, 1u ), 0u };
        NetworkAddress bound = getEmptyNetworkAddress();

        const int listenDescriptor = socket( AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP );
        bool ok = listenDescriptor != -1;
        if( ok )
        {
            listener = SocketHandle( listenDescriptor );
            ok = setIntegerOption( listenDescriptor, SOL_SOCKET, SO_REUSEADDR, 1 );
        }
        if( ok )
        {
            const sockaddr_in socketAddress = makeSocketAddress( loopback );
            // A backlog of 1 is enough, because the blocking connect below completes against the
            // queue before accept runs on this same thread.
            ok = bind( listenDescriptor, reinterpret_cast< const sockaddr* >( &socketAddress ),
                       sizeof( socketAddress ) ) == 0 &&
                 listen( listenDescriptor, 1 ) == 0;
        }
        if( ok )
        {
            sockaddr_in socketAddress;
            socklen_t length = sizeof( socketAddress );
            ok = getsockname( listenDescriptor, reinterpret_cast< sockaddr* >( &socketAddress ), &length ) == 0;
            bound = readSocketAddress( socketAddress );
        }
        int connectDescriptor = -1;
        if( ok )
        {
            connectDescriptor = socket( AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP );
            ok = connectDescriptor != -1;
            if( ok )
            {
                pair.first = SocketHandle( connectDescriptor );
                const sockaddr_in socketAddress = makeSocketAddress( bound );
                ok = connect( connectDescriptor, reinterpret_cast< const sockaddr* >( &socketAddress ),
                              sizeof( socketAddress ) ) == 0;
            }
        }
        if( ok )
        {
            const int acceptedDescriptor = accept4( listenDescriptor, nullptr, nullptr, SOCK_CLOEXEC );
            ok = acceptedDescriptor != -1;
            if( ok )
            {
                pair.second = SocketHandle( acceptedDescriptor );
            }
        }
        if( !ok )
        {
            // errno is captured before closing the listener can change it.
            errorNumber = errno;
        }
        if( listener != InvalidSocketHandle )
        {
            close( listenDescriptor );
        }
        if( ok )
        {
            // These run only after the connection is made, since the blocking connect and accept
            // above need blocking sockets. setSocketNoDelay restores errno after its trace, so
            // errorNumber gets the option's error.
            ok = setNonBlocking( toDescriptor( pair.first ) ) && setNonBlocking( toDescriptor( pair.second ) ) &&
                 setSocketNoDelay( pair.first ) && setSocketNoDelay( pair.second );
            if( !ok )
            {
                errorNumber = errno;
            }
        }
        if( !ok )
        {
            traceError( "[network] Could not create socket pair! error=%d\n", int32_t( errorNumber ) );
            closeSocket( pair.first );
            closeSocket( pair.second );
            return SocketPair{ translateSocketErrno( errorNumber ), InvalidSocketHandle, InvalidSocketHandle };
        }
        return pair;
    }
}
