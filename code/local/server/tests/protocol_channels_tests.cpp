#include "server/sources/global/protocol_channels.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quor
{
    TEST( ProtocolChannels, TheTableCarriesTheCommittedDictionaries )
    {
        const ProtocolChannelDefinitions channels = getProtocolChannelDefinitions();
        ASSERT_EQ( channels.count, 12u );
        const char* const names[] = { "Login", "Logout", "GameData", "EntityReplication", "IslandReplication",
                                      "FluidReplication", "CharacterSaveGame", "MetricsEvents", "TextChat",
                                      "PlayerInfo", "SessionInfo", "QuestData" };
        const uint32_t kinds[] = { 0u, 0u, 1u, 1u, 2u, 2u, 0u, 0u, 0u, 0u, 0u, 0u };
        const uint32_t flags[] = { 0u, 0u, 0u, 0u, 0u, 0u, 0u, 2u, 2u, 0u, 2u, 0u };
        for( uint32_t index = 0u; index < 12u; ++index )
        {
            EXPECT_STREQ( channels.pDefinitions[ index ].pName, names[ index ] );
            EXPECT_EQ( channels.pDefinitions[ index ].compressionKind, kinds[ index ] );
            EXPECT_EQ( channels.pDefinitions[ index ].flags, flags[ index ] );
            EXPECT_EQ( channels.pDefinitions[ index ].pDictionary != nullptr, kinds[ index ] == 1u );
        }
        const char* pRoot = getenv( "QUOR_SOURCE_DIR" );
        ASSERT_NE( pRoot, nullptr );
        for( uint32_t index : { 2u, 3u } )
        {
            std::ifstream file( std::string( pRoot ) + "/data/dictionaries/" + names[ index ] + ".dict", std::ios::binary );
            const std::vector< uint8_t > bytes( ( std::istreambuf_iterator< char >( file ) ), std::istreambuf_iterator< char >() );
            ASSERT_EQ( bytes.size(), channels.pDefinitions[ index ].dictionarySize );
            EXPECT_EQ( memcmp( bytes.data(), channels.pDefinitions[ index ].pDictionary, bytes.size() ), 0 );
        }
    }
}
