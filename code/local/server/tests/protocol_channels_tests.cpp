/*
 * Checks that the protocol channel table lists twelve channels in a fixed order, each with its
 * expected compression kind and flags, and that only channels of kind 1 carry a dictionary. For
 * those channels it compares the table's dictionary bytes with the bytes the test support returns
 * for the channel's name.
 */
#include "server/sources/global/protocol_channels.h"

#include "session_testsupport/sources/global/channel_dictionaries.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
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
        // These arrays line up by index with names, so entry 2 describes GameData.
        const uint32_t kinds[] = { 0u, 0u, 1u, 1u, 2u, 2u, 0u, 0u, 0u, 0u, 0u, 0u };
        const uint32_t flags[] = { 0u, 0u, 0u, 0u, 0u, 0u, 0u, 2u, 2u, 0u, 2u, 0u };
        for( uint32_t index = 0u; index < 12u; ++index )
        {
            EXPECT_STREQ( channels.pDefinitions[ index ].pName, names[ index ] );
            EXPECT_EQ( channels.pDefinitions[ index ].compressionKind, kinds[ index ] );
            EXPECT_EQ( channels.pDefinitions[ index ].flags, flags[ index ] );
            // A dictionary must be present exactly when the kind is 1, so indices 2 and 3 are the
            // only ones with dictionaries.
            EXPECT_EQ( channels.pDefinitions[ index ].pDictionary != nullptr, kinds[ index ] == 1u );
        }
        ASSERT_NE( getenv( "QUOR_SOURCE_DIR" ), nullptr );
        for( uint32_t index : { 2u, 3u } )
        {
            const std::vector< uint8_t >& bytes = test::getChannelDictionary( names[ index ] );
            // Sizes are compared first so the memcmp below stays within both buffers.
            ASSERT_EQ( bytes.size(), channels.pDefinitions[ index ].dictionarySize );
            EXPECT_EQ( memcmp( bytes.data(), channels.pDefinitions[ index ].pDictionary, bytes.size() ), 0 );
        }
    }
}
