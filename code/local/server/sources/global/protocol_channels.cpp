#include "server/sources/global/protocol_channels.h"

namespace quor
{
    namespace
    {
        const ProtocolChannelDefinition s_channels[] = {
            { "Login", CompressionKind_None, nullptr, 0u, 0u },
            { "Logout", CompressionKind_None, nullptr, 0u, 0u },
            { "GameData", CompressionKind_ZstdDictionary, GameDataDictionary, sizeof( GameDataDictionary ), 0u },
            { "EntityReplication", CompressionKind_ZstdDictionary, EntityReplicationDictionary,
              sizeof( EntityReplicationDictionary ), 0u },
            { "IslandReplication", CompressionKind_Snappy, nullptr, 0u, 0u },
            { "FluidReplication", CompressionKind_Snappy, nullptr, 0u, 0u },
            { "CharacterSaveGame", CompressionKind_None, nullptr, 0u, 0u },
            { "MetricsEvents", CompressionKind_None, nullptr, 0u, SessionChannelFlag_Reliable },
            { "TextChat", CompressionKind_None, nullptr, 0u, SessionChannelFlag_Reliable },
            { "PlayerInfo", CompressionKind_None, nullptr, 0u, 0u },
            { "SessionInfo", CompressionKind_None, nullptr, 0u, SessionChannelFlag_Reliable },
            { "QuestData", CompressionKind_None, nullptr, 0u, 0u },
        };
        static_assert( sizeof( s_channels ) / sizeof( s_channels[ 0 ] ) == 12u );
    }

    ProtocolChannelDefinitions getProtocolChannelDefinitions()
    {
        return ProtocolChannelDefinitions{ s_channels, 12u, uint32_t( sizeof( ProtocolChannelDefinition ) ) };
    }
}
