// The server's dispatch of what clients send on its channels, on arbitrary bytes: a run of messages, each a channel
// byte, a sender byte (its low two bits pick the slot), a 16-bit little-endian length and that many bytes. Every
// message is decoded with the codec's checks; nothing may read outside it, and the slot it reaches stays consistent.

#include "savedata_fuzz_support.h"
#include "support/fuzz_allocator.h"

#include "vx_server/sources/global/server.h"
#include "vx_world_sync/sources/global/server_messaging.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
    void ignoreTrace( int32_t /*level*/, int32_t /*threshold*/, const char* /*pText*/, void* /*pUserData*/ ) {}

    void checkSlot( const quor::ClientSlot& slot )
    {
        using namespace quor;
        const bool consistent =
            ( !slot.has( ClientSlotFlags_LoggedIn ) ||
              ( slot.has( ClientSlotFlags_CredentialsAccepted ) && slot.has( ClientSlotFlags_Active ) ) ) &&
            slot.rightsGroup >= UserGroup_None && slot.rightsGroup < UserGroup_Count &&
            memchr( slot.playerName, 0, sizeof( slot.playerName ) ) != nullptr &&
            slot.characterSaveGame.size <= CharacterSaveGameCapacity;
        if( !consistent )
        {
            __builtin_trap();
        }
    }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* pData, size_t size )
{
    using namespace quor;
    setTraceCallback( &ignoreTrace, nullptr );
    SaveDataHandler* pHandler = fuzz::getFuzzSaveDataHandler();
    if( pHandler == nullptr )
    {
        return 0;
    }
    {
        fuzz::FuzzAllocator allocator;
        std::unique_ptr< Server > pServer( new Server() );
        pServer->construct();
        ServerSettings settings{};
        settings.pAllocator = &allocator;
        settings.pSaveDataHandler = pHandler;
        settings.requiresCredentials = 1u;
        const char* const passwords[] = { "admin", "fuzz", "" };
        for( uint32_t group = 0u; group < UserGroup_Count; ++group )
        {
            memcpy( settings.groups[ group ].credentials.password, passwords[ group ], strlen( passwords[ group ] ) + 1u );
            settings.groups[ group ].canLogin = group != UserGroup_Guest;
            settings.userRights[ group ] = uint8_t( 0x3fu >> group );
        }
        pServer->init( settings );
        pServer->firstIsland = IslandReference{ 0u, 0u, 1u, 2u };

        size_t offset = 0u;
        while( size - offset >= 4u )
        {
            const uint32_t channel = pData[ offset ];
            const uint32_t sender = pData[ offset + 1u ];
            const uint32_t length = uint32_t( pData[ offset + 2u ] ) | uint32_t( pData[ offset + 3u ] ) << 8u;
            offset += 4u;
            const size_t available = size - offset < length ? size - offset : length;
            // An exact-size heap copy, so that AddressSanitizer sees a read past the message.
            std::vector< uint8_t > message( pData + offset, pData + offset + available );
            offset += available;
            const ServerReceivedMessage received{ nullptr, nullptr, message.data(), uint32_t( message.size() ), channel,
                                                  4u + sender };
            pServer->dispatchClientMessage( received );
            checkSlot( pServer->clients[ sender & 3u ] );
        }
        // The text commands collected from the run are carried out as after a pass's receive loop.
        pServer->runTextCommands();
        bool first = true;
        for( uint32_t step = 0u; step < 16u && !pServer->shutdownStep( first ); ++step )
        {
            first = false;
        }
        pServer->destruct();
    }
    setTraceCallback( nullptr, nullptr );
    return 0;
}
