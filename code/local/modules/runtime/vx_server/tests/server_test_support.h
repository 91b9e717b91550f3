/*
 * Builds the pieces the server's tests share: one channel table, login requests that carry a save
 * game, and test doubles of every service the server calls. Each double appends to one CallLog, so
 * a test can compare the order of the server's calls. ServerFixture wires those doubles and the
 * world fixture's allocator, save-data handler and universe container into ServerSettings, then
 * constructs the server. A test calls writeUniverse if it wants a header, then initAndLoad. It may
 * call shutdown itself; otherwise the destructor does.
 */
#pragma once

// What the server's tests share: a server over the real save-data system (containers in memory), test doubles of
// the services it calls, character save games and the channel table with the program's dictionaries.

#include "vx_world_sync/sources/global/login_messages.h"
#include "vx_server/sources/global/server.h"
#include "vx_world_sync/sources/global/server_messaging.h"
#include "vx_island_testsupport/sources/global/island_test_fixtures.h"
#include "vx_server/sources/global/server_pass_handlers.h"

#include "base/sources/global/crc.h"
#include "character/sources/global/character_document.h"
#include "gameframework/sources/global/build_information.h"
#include "savedata/sources/global/savedata_reflection.h"
#include "savedata_testsupport/sources/global/savedata_test_support.h"
#include "session_testsupport/sources/global/channel_dictionaries.h"
#include "vx_world/sources/global/server_bundle.h"
#include "vx_world/sources/global/vx_world_reflection.h"
#include "vx_world_testsupport/sources/global/vx_world_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace quor::test
{
    // The one channel table, as the program builds it, for both ends of a loopback test.
    inline ProtocolChannelDefinitions getGameChannels()
    {
        // Static, so whatever the returned definitions refer to in this array outlives the call,
        // and every call hands over the same array.
        static ProtocolChannelDefinition s_table[ ProtocolChannel_Count ];
        return makeProtocolChannelDefinitions( s_table, getChannelDictionary( "GameData" ).data(),
                                               getChannelDictionary( "EntityReplication" ).data() );
    }

    // Non-fatal checks: a failed registration fails the running test but still lets the fixture
    // finish building.
    inline void registerServerTestTypes()
    {
        EXPECT_TRUE( registerVxWorldReflectionTypes() );
        EXPECT_TRUE( registerCharacterDocumentReflectionTypes() );
    }

    // Part index of a save game as a client sends it.
    inline CharacterSaveGameMessage makeSaveGamePart( const std::vector< uint8_t >& saveGame, uint8_t part )
    {
        CharacterSaveGameMessage message{};
        // Size and CRC always describe the whole save game, whichever part is sent.
        message.size = uint32_t( saveGame.size() );
        message.crc = computeCrc32( saveGame.data(), saveGame.size() );
        message.part = part;
        // Computed in 64 bits so part times part size cannot overflow. Part p covers bytes
        // [p·size, min((p+1)·size, total)).
        const uint64_t begin = uint64_t( part ) * CharacterSaveGamePartSize;
        // The last part is cut at the save game's end. A part that starts at or past the end gets
        // begin ≥ end.
        const uint64_t end = begin + CharacterSaveGamePartSize < saveGame.size() ? begin + CharacterSaveGamePartSize
                                                                                  : saveGame.size();
        // A part past the end, or an empty save game, yields dataLength 0, and the copy below is
        // skipped.
        message.dataLength = begin < end ? uint32_t( end - begin ) : 0u;
        if( message.dataLength != 0u )
        {
            memcpy( message.data, saveGame.data() + begin, message.dataLength );
        }
        return message;
    }

    inline LoginRequest makeLoginRequest( const std::vector< uint8_t >& saveGame, uint8_t part, const char* pPassword )
    {
        LoginRequest request{};
        // Fixed GUID bytes, so every request made here names the same player and the same session.
        for( uint32_t index = 0u; index < 16u; ++index )
        {
            request.playerGuid[ index ] = uint8_t( 0x10u + index );
            request.sessionGuid[ index ] = uint8_t( 0x80u + index );
        }
        request.isMainPlayer = true;
        request.characterSaveGame = makeSaveGamePart( saveGame, part );
        // Fills in the running build's own build number.
        getBuildNumberValue( &request.buildVersion );
        // With a null password, hasUserCredentials stays false and the credential field stays
        // zeroed.
        if( pPassword != nullptr )
        {
            request.hasUserCredentials = true;
            // A fixed-width field, not a string: zero-padded, and a 64-byte password fills it without a terminator.
            const size_t length = strnlen( pPassword, sizeof( request.userCredentials.password ) );
            memcpy( request.userCredentials.password, pPassword, length );
        }
        return request;
    }

    // Records what the server asks of the services it calls, in order.
    struct CallLog
    {
        // Every recorded call, in the order it was made. Tests compare this whole vector or search
        // it with find.
        std::vector< std::string > calls;
        void add( const std::string& call ) { calls.push_back( call ); }
        // The position of the first such call, -1 when none.
        int64_t find( const std::string& call ) const
        {
            // A linear scan, so duplicates report the earliest position.
            for( size_t index = 0u; index < calls.size(); ++index )
            {
                if( calls[ index ] == call )
                {
                    return int64_t( index );
                }
            }
            return -1;
        }
    };

    // The steps of a pass and the received messages, recorded instead of carried out. Logins go to the server: the
    // tests log their players in over the wire.
    class RecordingPassHandlers final : public ServerPassHandlers
    {
      public:
        explicit RecordingPassHandlers( CallLog* pLog ) : m_pLog( pLog ) {}
        // Login-channel messages go to the server's real dispatch. Every other channel is only
        // logged as "message <channel> from <slot index>".
        void handleClientMessage( Server* pServer, const ServerReceivedMessage& message ) override
        {
            if( message.channel == ProtocolChannel_Login )
            {
                pServer->dispatchClientMessage( message );
                return;
            }
            m_pLog->add( "message " + std::to_string( message.channel ) + " from " +
                         std::to_string( getPlayerSlotIndex( message.senderHandle ) ) );
        }
        void sendClientSyncData( Server* ) override { m_pLog->add( "sendClientSyncData" ); }
        void handlePlayerIslandSwitch( Server* ) override { m_pLog->add( "handlePlayerIslandSwitch" ); }
        void runTextCommands( Server* ) override { m_pLog->add( "runTextCommands" ); }
        // Clears inUse, so the server sees the instance slot as free afterwards; the pass test
        // checks this.
        void stopInstance( Server* pServer, uint32_t index ) override
        {
            m_pLog->add( "stopInstance" );
            pServer->instances[ index ].inUse = 0u;
        }
        void handleTravelRequests( Server*, uint32_t ) override { m_pLog->add( "handleTravelRequests" ); }
        // Logs the client index, so tests can tell which players a stop moved.
        void preparePlayerIslandSwitch( Server*, uint32_t clientIndex, IslandReference ) override
        {
            m_pLog->add( "preparePlayerIslandSwitch " + std::to_string( clientIndex ) );
        }

      private:
        CallLog* m_pLog;
    };

    class RecordingIsland final : public ServerIslandInstance
    {
      public:
        RecordingIsland( CallLog* pLog, std::string name ) : m_pLog( pLog ), m_name( std::move( name ) ) {}
        // Reports whatever a test has put in state.
        int32_t getState() override { return state; }
        // Logs "island <name>" and keeps each elapsed time. The report's tick count and next delay
        // come from the public fields, so a test can steer the server's pass.
        IslandUpdateReport update( uint64_t elapsedNs, ClientSlot*, const void* ) override
        {
            m_pLog->add( "island " + m_name );
            elapsed.push_back( elapsedNs );
            return IslandUpdateReport{ ticksPerUpdate, nextTickDelayNs };
        }
        void removePlayer( uint32_t clientIndex ) override { m_pLog->add( "removePlayer " + std::to_string( clientIndex ) ); }
        void requestStop() override { m_pLog->add( "requestStop " + m_name ); }
        void forceSave() override { m_pLog->add( "forceSave " + m_name ); }

        // Public so a test can switch an island's state, e.g. to IslandStateStopped, between
        // passes.
        int32_t state = 5;
        uint32_t ticksPerUpdate = 1u;
        uint64_t nextTickDelayNs = 33333333u;
        // One entry per update call, in call order.
        std::vector< uint64_t > elapsed;

      private:
        CallLog* m_pLog;
        std::string m_name;
    };

    class RecordingWorldEvents final : public WorldEventUpdater
    {
      public:
        explicit RecordingWorldEvents( CallLog* pLog ) : m_pLog( pLog ) {}
        // Logs the planet id and the island count it was given, e.g. "worldEvents planet 0 islands
        // 2".
        void updatePlanet( UniverseHeader*, Planet* pPlanet, const IslandReference*, uint32_t islandCount ) override
        {
            m_pLog->add( "worldEvents planet " + std::to_string( pPlanet->planetId ) + " islands " +
                         std::to_string( islandCount ) );
        }

      private:
        CallLog* m_pLog;
    };

    class RecordingGifting final : public ServerGifting
    {
      public:
        explicit RecordingGifting( CallLog* pLog ) : m_pLog( pLog ) {}
        void update() override { m_pLog->add( "gifting" ); }
        // No gift information is ever offered.
        const void* getGiftInfo() override { return nullptr; }
        void reset() override {}

      private:
        CallLog* m_pLog;
    };

    class RecordingCustomization final : public CustomizationRegistry
    {
      public:
        explicit RecordingCustomization( CallLog* pLog ) : m_pLog( pLog ) {}
        // Lookups backed by ZeroCustomizations.
        CharacterCustomizationRegistry* getLookups() override { return &m_lookups; }
        void update( uint64_t ) override { m_pLog->add( "customization" ); }
        // Logs each call and answers releaseAnswer. Setting it to false keeps shutdown waiting,
        // since shutdown asks again on each step.
        bool releaseAll() override
        {
            m_pLog->add( "releaseAll" );
            return releaseAnswer;
        }
        bool releaseAnswer = true;

      private:
        CallLog* m_pLog;
        ZeroCustomizations m_lookups;
    };

    // The quest contexts as the server keeps them, with its updates recorded.
    class RecordingQuests final : public quest::Handler
    {
      public:
        // Context calls go to a real ContextStore on the fixture's allocator; only update is
        // logged. So what the server saves and loads is real data.
        RecordingQuests( CallLog* pLog, MemoryAllocator* pAllocator )
            : m_pLog( pLog ), m_store( pAllocator )
        {
        }
        // Clears the stored contexts while the allocator they came from still exists.
        ~RecordingQuests() { m_store.clear(); }
        void destroy() override {}
        void update() override { m_pLog->add( "quests" ); }
        bool createContext( quest::ContextId id ) override { return m_store.createContext( id ); }
        bool updateContextDataFromBuffer( quest::ContextId id, const uint8_t* pData, uint64_t size ) override
        {
            return m_store.updateContextDataFromBuffer( id, pData, size );
        }
        uint32_t listContextIds( quest::ContextId* pIds, uint32_t capacity ) override
        {
            return m_store.listContextIds( pIds, capacity );
        }
        uint64_t getContextSaveData( uint8_t* pBuffer, uint64_t size, uint32_t* pHash, quest::ContextId id ) override
        {
            return m_store.getContextSaveData( pBuffer, size, pHash, id );
        }
        bool isContextSynchronized( quest::ContextId id, uint32_t hash ) override
        {
            return m_store.isContextSynchronized( id, hash );
        }

      private:
        CallLog* m_pLog;
        quest::ContextStore m_store;
    };

    // A server over the world fixture's universe container (universe 1), not yet loaded.
    struct ServerFixture : WorldSaveFixture
    {
        // Supplies the server bundle that settings points at.
        PlanetZeroLayout layout;
        CallLog log;
        // All doubles share this one log, so their entries interleave in the order the server
        // called them.
        RecordingPassHandlers passHandlers{ &log };
        RecordingGifting gifting{ &log };
        RecordingCustomization customization{ &log };
        RecordingWorldEvents worldEvents{ &log };
        RecordingQuests quests{ &log, &allocator };
        ServerSettings settings;
        // Heap-held so a test can reach the server through the pointer for the fixture's whole
        // life.
        std::unique_ptr< Server > pServer{ new Server() };
        // Universe 1, the id the tests later look up with getUniverseHeaderBlobId( 1u ).
        IslandReference firstIsland{ 1u, 0u, 2u, 3u };
        // Set by shutdown, so the destructor does not step and destruct the server a second time.
        bool shutDown = false;

        // Credentials are required and multi-instance is on. All three groups may log in, and the
        // guest group has an empty password. construct runs here, before any test calls init.
        ServerFixture()
        {
            registerServerTestTypes();
            settings.pAllocator = &allocator;
            settings.pSaveDataHandler = &handler;
            settings.universeContainerId = universe;
            settings.pServerBundle = &layout.bundle;
            settings.pCustomization = &customization;
            settings.pWorldEvents = &worldEvents;
            settings.pGifting = &gifting;
            settings.pQuestHandler = &quests;
            settings.requiresCredentials = 1u;
            settings.multiInstance = 1u;
            setGroup( UserGroup_Admin, "admin-secret", true );
            setGroup( UserGroup_User, "user-secret", true );
            setGroup( UserGroup_Guest, "", true );
            pServer->construct();
        }

        // Runs the stepped shutdown only if neither the test nor shutdown itself has done so.
        ~ServerFixture()
        {
            if( !shutDown )
            {
                shutdown();
            }
        }

        // Zeroes the whole group before filling it. Every group gets every interaction right; only
        // the admin group may kick players.
        void setGroup( int32_t group, const char* pPassword, bool canLogin )
        {
            GroupSettings& settingsGroup = settings.groups[ group ];
            memset( &settingsGroup, 0, sizeof( settingsGroup ) );
            strncpy( settingsGroup.credentials.password, pPassword, sizeof( settingsGroup.credentials.password ) );
            settingsGroup.canLogin = canLogin;
            settingsGroup.canKickPlayers = group == UserGroup_Admin;
            settingsGroup.canModifyWorld = true;
            settingsGroup.canInteractWithCraftingStations = true;
            settingsGroup.canInteractWithChests = true;
            settingsGroup.canInteractWithDecorativeStorage = true;
            settingsGroup.canInteractWithNPCs = true;
        }

        // Writes a universe header of that gameplay mode into the container.
        void writeUniverse( GameplayMode mode )
        {
            // The header gets firstIsland's universe id and the small universe size. It is saved
            // under a lock on the fixture's universe container.
            UniverseHeader header{};
            header.create( firstIsland.universeId, 0u, 0u, 0u, UniverseSize_Small, mode );
            SaveDataContainerLock held = lock( universe );
            EXPECT_TRUE( header.save( &held, nullptr, true, true ) );
        }

        // Order matters: init takes the settings, the pass handlers are attached after init and
        // before load, and load uses firstIsland.
        bool initAndLoad()
        {
            pServer->init( settings );
            pServer->pPassHandlers = &passHandlers;
            return pServer->load( firstIsland );
        }

        // Calls shutdownStep until it reports done, passing true only on the first call. The cap
        // gives at most 101 calls, so a stuck shutdown cannot hang the test. destruct runs either
        // way.
        void shutdown()
        {
            shutDown = true;
            bool first = true;
            uint32_t calls = 0u;
            while( !pServer->shutdownStep( first ) && calls < 100u )
            {
                first = false;
                ++calls;
            }
            pServer->destruct();
        }
    };
}  // namespace quor::test
