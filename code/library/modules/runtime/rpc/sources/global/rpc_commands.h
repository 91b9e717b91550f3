#pragma once

#include "protocol/sources/global/protocol_message_description.h"

#include <cstddef>
#include <cstdint>

// The commands that remote procedure calls name: a path, the request and response descriptions (none for a command
// without answer) and the command id, which travels as the message type.
namespace quor
{
    struct RpcCommand
    {
        const char* pPath;
        const ProtocolMessageTypeDescription* pRequestDescription;   // null: no request payload
        const ProtocolMessageTypeDescription* pResponseDescription;  // null: no answer
        uint32_t id;
    };

    constexpr uint32_t RpcCommandId_ConnectionStarted = 0x42000001u;
    constexpr uint32_t RpcCommandId_ConnectionStopped = 0x42000002u;
    constexpr uint32_t RpcCommandId_ServerStarted = 0x42000003u;
    constexpr uint32_t RpcCommandId_ServerStopped = 0x42000004u;
    constexpr uint32_t RpcCommandId_GetCommands = 0x42000005u;
    constexpr uint32_t RpcCommandId_ConnectionAttemptFailed = 0x42000006u;

    constexpr size_t RpcCommandCount = 58u;
    extern const RpcCommand* const RpcCommandTable[ RpcCommandCount ];
    // The built-in command of the command list, and the record of a failed connection attempt (not in the table).
    extern const RpcCommand GetAvailableRpcCommandsCommand;
    extern const RpcCommand RpcSocketConnectionAttemptFailedCommand;
    // The path of a table row; null when the id is not in the table.
    const char* getRpcCommandPath( uint32_t id );
    const RpcCommand* findRpcCommand( uint32_t id );
    // The record of "/rpc/get_commands", the table's fifth row; the socket registers it on its internal channel.
    const RpcCommand* getRpcGetCommandsCommand();

    constexpr size_t RpcCommandListCapacity = 4096u;

    // Records of the built-in commands.
    struct RpcSocketConnectionStartedResponseMessage
    {
        uint32_t ipAddress;
    };
    struct RpcSocketConnectionStoppedResponseMessage
    {
        uint8_t dummy;
    };
    struct RpcSocketServerStartedResponseMessage
    {
        uint16_t port;
    };
    struct RpcSocketServerStoppedResponseMessage
    {
        uint8_t dummy;
    };
    struct GetAvailableRpcCommandsRequestMessage
    {
        uint8_t dummy;
    };
    struct GetAvailableRpcCommandsResponseMessage
    {
        char commands[ RpcCommandListCapacity ];
    };
    struct RpcSocketConnectionAttemptFailedResponseMessage
    {
        uint8_t errorId;
    };

    extern const ProtocolMessageTypeDescription RpcSocketConnectionStartedResponseMessageDescription;
    extern const ProtocolMessageTypeDescription RpcSocketConnectionStoppedResponseMessageDescription;
    extern const ProtocolMessageTypeDescription RpcSocketServerStartedResponseMessageDescription;
    extern const ProtocolMessageTypeDescription RpcSocketServerStoppedResponseMessageDescription;
    extern const ProtocolMessageTypeDescription GetAvailableRpcCommandsRequestMessageDescription;
    extern const ProtocolMessageTypeDescription GetAvailableRpcCommandsResponseMessageDescription;
    extern const ProtocolMessageTypeDescription RpcSocketConnectionAttemptFailedResponseMessageDescription;

    // Records of the tool commands. Nothing in this program answers them; a tool on the other side fills them.
    struct RpcNameRequest
    {
        char name[ 64 ];
    };
    struct RpcNameValueRequest
    {
        char name[ 64 ];
        char value[ 256 ];
    };
    struct RpcEmptyRequest
    {
        uint8_t dummy;
    };
    struct RpcFlagRequest
    {
        bool enabled;
    };
    struct RpcTouchRequest
    {
        uint32_t touchId;
        float x;
        float y;
    };
    struct RpcKeyRequest
    {
        uint32_t key;
        bool down;
    };
    struct RpcButtonRequest
    {
        uint32_t button;
    };
    struct RpcWheelRequest
    {
        int32_t delta;
    };
    struct RpcSpaceNavigatorRequest
    {
        float translation[ 3 ];
        float rotation[ 3 ];
    };
    struct RpcPathRequest
    {
        char path[ 256 ];
    };
    struct RpcCreateEntityRequest
    {
        char resource[ 128 ];
        float transform[ 12 ];
    };
    struct RpcEntityRequest
    {
        uint32_t entityId;
    };
    struct RpcEntityFlagRequest
    {
        uint32_t entityId;
        bool flag;
    };
    struct RpcEntityTransformRequest
    {
        uint32_t entityId;
        float transform[ 12 ];
    };
    struct RpcEntityTextRequest
    {
        uint32_t entityId;
        char text[ 128 ];
    };
    struct RpcTimeRequest
    {
        uint64_t timeNs;
    };
    struct RpcValueRequest
    {
        uint32_t value;
    };
    struct RpcRegisterRequest
    {
        char name[ 64 ];
        uint32_t processId;
    };
    struct RpcHostRequest
    {
        char name[ 64 ];
        uint16_t port;
    };

    struct RpcResultResponse
    {
        uint8_t result;
    };
    struct RpcTextResponse
    {
        char text[ 256 ];
    };
    struct RpcLongTextResponse
    {
        char text[ 4096 ];
    };
    struct RpcFlagResponse
    {
        bool enabled;
    };
    struct RpcHandleResponse
    {
        uint64_t handle;
    };
    struct RpcEntityIdResponse
    {
        uint32_t entityId;
    };
    struct RpcTransformResponse
    {
        float transform[ 12 ];
    };
    struct RpcTimeResponse
    {
        uint64_t timeNs;
    };
    struct RpcIdResponse
    {
        uint32_t id;
    };
    struct RpcPortResponse
    {
        uint16_t port;
    };

    // The answer of "/qc/get_games": the games that registered with the tool service, at most eight.
    constexpr uint32_t GetGamesMaxGameCount = 8u;
    struct GetGamesGameDataResponseMessage
    {
        char name[ 64 ];
        uint32_t processId;
        uint32_t ipAddress;  // IPv4, most significant byte first
        uint16_t port;
    };
    struct GetGamesResponseMessage
    {
        uint32_t gameCount;
        GetGamesGameDataResponseMessage games[ GetGamesMaxGameCount ];
    };
    extern const ProtocolMessageTypeDescription GetGamesGameDataResponseMessageDescription;
    extern const ProtocolMessageTypeDescription GetGamesResponseMessageDescription;
}
