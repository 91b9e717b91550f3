#include "vx_island/sources/global/server_services.h"

#include "base/sources/global/trace.h"

namespace quor
{
    // What an island that does not take part in switching answers.
    void ServerIslandInstance::addClient( uint32_t, const ClientSlot& )
    {
        QUOR_REPORT_NOT_IMPLEMENTED( "ServerIslandInstance::addClient" );
    }

    void ServerIslandInstance::storePlayerEntity( uint32_t, CharacterDataTransfer* )
    {
        QUOR_REPORT_NOT_IMPLEMENTED( "ServerIslandInstance::storePlayerEntity" );
    }

    void ServerIslandInstance::sendGameplayEvent( const GameplayEventData& )
    {
        QUOR_REPORT_NOT_IMPLEMENTED( "ServerIslandInstance::sendGameplayEvent" );
    }
}  // namespace quor
