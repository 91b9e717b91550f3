#pragma once

#include "session/sources/global/session.h"

#include "base/tests/test_allocator.h"
#include "base/tests/test_output.h"
#include "session_test_support.h"

#include <gtest/gtest.h>

namespace quor::test
{
    // The game's twelve channels as the server describes them: zstd with dictionaries on GameData and
    // EntityReplication, snappy on IslandReplication and FluidReplication, resend on MetricsEvents, TextChat and
    // SessionInfo.
    inline ProtocolChannelDefinitions getTestChannelDefinitions()
    {
        static ProtocolChannelDefinition s_definitions[ 12 ] = {
            { "Login", 0u, nullptr, 0u, 0u },
            { "Logout", 0u, nullptr, 0u, 0u },
            { "GameData", 1u, nullptr, 0u, 0u },
            { "EntityReplication", 1u, nullptr, 0u, 0u },
            { "IslandReplication", 2u, nullptr, 0u, 0u },
            { "FluidReplication", 2u, nullptr, 0u, 0u },
            { "CharacterSaveGame", 0u, nullptr, 0u, 0u },
            { "MetricsEvents", 0u, nullptr, 0u, 2u },
            { "TextChat", 0u, nullptr, 0u, 2u },
            { "PlayerInfo", 0u, nullptr, 0u, 0u },
            { "SessionInfo", 0u, nullptr, 0u, 2u },
            { "QuestData", 0u, nullptr, 0u, 0u },
        };
        s_definitions[ 2 ].pDictionary = getChannelDictionary( "GameData" ).data();
        s_definitions[ 2 ].dictionarySize = getChannelDictionary( "GameData" ).size();
        s_definitions[ 3 ].pDictionary = getChannelDictionary( "EntityReplication" ).data();
        s_definitions[ 3 ].dictionarySize = getChannelDictionary( "EntityReplication" ).size();
        return ProtocolChannelDefinitions{ s_definitions, 12u, uint32_t( sizeof( ProtocolChannelDefinition ) ) };
    }

    inline SessionCreateParameters getTestSessionParameters( bool manualUpdate )
    {
        SessionCreateParameters parameters{};
        parameters.messageMemorySize = 8u * 1024u * 1024u;
        parameters.packetBufferSize = 12928u;
        parameters.channelDefinitions = getTestChannelDefinitions();
        parameters.manualUpdate = manualUpdate;
        parameters.pServerName = "Servername";
        return parameters;
    }

    // A session driven by the test: no thread runs, updates come with the test's own clock.
    struct ManualSession
    {
        RecordingAllocator allocator;
        SessionSystem* pSystem = nullptr;

        ManualSession()
        {
            const Result< SessionSystem* > created = createSessionSystem( &allocator, getTestSessionParameters( true ) );
            EXPECT_TRUE( created.isOk() );
            pSystem = created.value;
        }
        ~ManualSession()
        {
            if( pSystem != nullptr )
            {
                EXPECT_TRUE( Session::destroy( &allocator, pSystem ) );
            }
        }
        Session* session() { return &pSystem->session; }

        // One session update, then the main thread's flip.
        void update( uint64_t elapsedNs = 5000000u )
        {
            Session::update( session(), elapsedNs );
            Session::updateFromMainThread( pSystem, 0.005f );
        }
    };
}
