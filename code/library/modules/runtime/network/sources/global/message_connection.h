#pragma once

#include "base/sources/global/native_thread.h"
#include "base/sources/global/state_tree.h"
#include "network/sources/global/message.h"
#include "network/sources/global/network_system.h"

#include <atomic>
#include <cstdint>

// One connection slot of a message socket: a small state tree that creates and connects the TCP socket (client
// side), announces the connection, streams framed messages both ways, tells the peer when it ends, and reconnects
// after failures. Only the message system's worker runs it.
namespace quor
{
    enum MessageConnectionState : int32_t
    {
        MessageConnectionState_Disconnected = 0,
        MessageConnectionState_Connected = 1,
        MessageConnectionState_WaitForReconnect = 2,
        MessageConnectionState_ConnectionLost = 3,
        MessageConnectionState_None = -1,
    };

    enum MessageConnectionStep : uint64_t
    {
        MessageConnectionStep_CreateNetworkSocket = 0,
        MessageConnectionStep_ConnectToPeer = 1,
        MessageConnectionStep_EmptyStep = 2,
        MessageConnectionStep_FlushSendQueue = 3,
        MessageConnectionStep_StartTransfer = 4,
    };

    constexpr uint64_t MessageReconnectDelayNs = 500000000u;
    // How long a connection that is being left waits for its peer to take the disconnect message: a peer that reads
    // nothing any more would otherwise hold the writer, and with it the close, for ever.
    constexpr uint64_t MessageFlushTimeoutNs = 2000000000u;
    constexpr uint32_t MessageSendQueueLimit = 1024u;

    // Every network command of a connection or socket carries its owner's record in userWords[0].
    struct MessageCommandRecord
    {
        void* pOwner;
        uint32_t ownerKind;  // 0 connection, 1 socket
        uint32_t inFlightCount;
    };
    enum MessageCommandOwner : uint32_t
    {
        MessageCommandOwner_Connection = 0,
        MessageCommandOwner_Socket = 1,
    };

    enum MessageReaderState : uint32_t
    {
        MessageReaderState_Closed = 0,
        MessageReaderState_Idle = 1,
        MessageReaderState_ReadingHeader = 2,
        MessageReaderState_HeaderComplete = 3,
        MessageReaderState_ReadingPayload = 4,
        MessageReaderState_Failed = 5,
        MessageReaderState_MessageComplete = 6,
    };

    struct MessageReader
    {
        NetworkSocket* pSocket;
        MessageAllocatorTable* pTable;
        uint32_t state;  // MessageReaderState
        uint8_t headerBuffer[ MessageHeaderSize ];
        Message* pMessage;
        uint8_t* pReadPosition;
        uint64_t remaining;
        uint8_t error;  // ErrorId; the first one stays
        NetworkCommand readCommand;

        void start( NetworkSocket* pNetworkSocket );
        void reset();
        // Idle -> reading the header: readCommand is then to be submitted.
        void beginHeader();
        // Runs the reader with a completed command (its Read, or null). Answers whether anything happened; sets
        // *pSubmitRead when readCommand is to be submitted.
        bool update( const NetworkCommand* pDone, bool* pSubmitRead );
        // The complete message; the reader goes idle.
        Message* takeMessage();

      private:
        void prepareRead();
    };

    enum MessageWriterState : uint32_t
    {
        MessageWriterState_Closed = 0,
        MessageWriterState_Idle = 1,
        MessageWriterState_Writing = 2,
        MessageWriterState_Failed = 3,
    };

    struct MessageWriter
    {
        NetworkSocket* pSocket;
        MessageAllocatorTable* pTable;
        uint32_t state;  // MessageWriterState
        Message* pMessage;
        uint8_t* pWritePosition;
        uint64_t remaining;
        uint8_t error;
        NetworkCommand writeCommand;

        void start( NetworkSocket* pNetworkSocket );
        void reset();
    };

    struct MessageConnection
    {
        StateTree tree;
        int32_t requestedState;
        uint64_t failureTimeNs;
        bool reconnectRequested;
        MessageAllocatorTable* pTable;
        NetworkAddress localAddress;
        NetworkAddress remoteAddress;
        const NetworkAddress* pTargetAddress;  // null for a server-side connection
        uint16_t index;
        NetworkCommandQueue* pQueue;
        MessageCommandRecord record;
        NetworkSocket* pSocket;
        NetworkCommand socketCommand;   // CreateClientSocket and DestroySocket
        NetworkCommand connectCommand;
        MessageQueue sendQueue;
        Event emptySendQueueEvent;  // "EmptySendQueue": the writer took a message
        std::atomic< uint32_t > sendQueueCount;
        std::atomic< bool > acceptingSends;
        Event sendEvent;  // "SendEvent": the writer drained everything
        std::atomic< bool > writerBusy;  // the writer holds a message (read by waiting users)
        MessageQueue incoming;
        bool established;
        uint64_t flushTimeoutNs;
        uint64_t flushStartNs;  // when the running flush began
        MessageReader reader;
        MessageWriter writer;

        // Set-up of a slot at socket creation; false when a lock or event cannot be made.
        bool setUp( MessageAllocatorTable* pAllocatorTable, NetworkCommandQueue* pCommandQueue, uint16_t slotIndex,
                    const NetworkAddress* pTarget, uint64_t flushTimeout = MessageFlushTimeoutNs );
        void tearDown();

        static bool update( MessageConnection* pConnection, NetworkCommand* pDone );
        static void requestState( MessageConnection* pConnection, int32_t state );
        static void receive( MessageConnection* pConnection, Message* pMessage );

        bool isDisconnected() const { return tree.currentState == MessageConnectionState_Disconnected; }
    };
}
