// The payload of a remote procedure call as a peer sends it: whatever the bytes, reading them with the request or
// response description of any command answers a record or an error, and never reads beyond the payload or writes
// beyond the record.
#include "base/sources/global/memory_allocator.h"
#include "network/sources/global/message.h"
#include "protocol/sources/global/protocol_message_codec.h"
#include "rpc/sources/global/rpc_socket.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* pData, size_t size )
{
    using namespace quor;
    if( size < 2u )
    {
        return 0;
    }
    // The first byte chooses the command, the second whether its request or its response is read.
    const size_t row = pData[ 0 ] % ( RpcCommandCount + 1u );
    const RpcCommand* pCommand = row < RpcCommandCount ? RpcCommandTable[ row ] : &RpcSocketConnectionAttemptFailedCommand;
    const ProtocolMessageTypeDescription* pDescription =
        ( pData[ 1 ] & 1u ) != 0u ? pCommand->pResponseDescription : pCommand->pRequestDescription;
    if( pDescription == nullptr )
    {
        pDescription = pCommand->pRequestDescription != nullptr ? pCommand->pRequestDescription
                                                                : pCommand->pResponseDescription;
    }
    // The message exactly as large as its payload, so that a read beyond it is caught.
    const size_t payloadSize = size - 2u;
    std::vector< uint8_t > block( sizeof( Message ) + payloadSize );
    Message* pMessage = new( block.data() ) Message{};
    pMessage->allocatorKind = MessageAllocatorKind_Receive;
    pMessage->header.type = pCommand->id;
    pMessage->header.size = uint32_t( payloadSize );
    std::memcpy( getMessagePayload( pMessage ), pData + 2, payloadSize );

    RpcRequest request{ pCommand->id, RpcRequestKind_Request, 0u, 0u, nullptr, pMessage, 0u };
    std::vector< uint8_t > record( pDescription->cppTypeSize );
    if( rpc::read( &request, pDescription, record.data() ) )
    {
        // What was read is a record the writer takes again.
        if( protocol::checkMessageValues( record.data(), pDescription ) &&
            protocol::computeMessageBitSize( record.data(), pDescription ) == protocol::InvalidMessageBitSize )
        {
            std::abort();
        }
    }
    return 0;
}
