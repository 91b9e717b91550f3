/*
 * Builds the protocol channel definitions once, from a static channel table and the two
 * dictionaries, and hands the same definitions to every caller.
 */
#include "server/sources/global/protocol_channels.h"

#include "vx_world_sync/sources/global/server_messaging.h"

namespace quor
{
    ProtocolChannelDefinitions getProtocolChannelDefinitions()
    {
        static ProtocolChannelDefinition s_channels[ ProtocolChannel_Count ];
        // Initialised on the first call only; each later call returns it by value.
        static const ProtocolChannelDefinitions s_definitions =
            makeProtocolChannelDefinitions( s_channels, GameDataDictionary, EntityReplicationDictionary );
        return s_definitions;
    }
}
