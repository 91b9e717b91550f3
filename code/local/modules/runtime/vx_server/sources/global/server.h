#pragma once

// The game server of one universe, on the "VX_Server" thread: its settings, the universe header and planet, its
// clients, its island instances, the quest contexts, the day time and the metrics handles.

#include "vx_server/sources/global/customization_lookups.h"
#include "vx_server/sources/global/server_customization.h"
#include "vx_world_sync/sources/global/login_messages.h"
#include "quest/sources/global/quest_handler.h"
#include "vx_server/sources/global/server_chat.h"
#include "vx_server/sources/global/server_clients.h"
#include "vx_server/sources/global/server_first_island.h"
#include "vx_server/sources/global/server_instances.h"
#include "vx_island/sources/global/server_services.h"
#include "vx_server/sources/global/server_core_services.h"
#include "vx_server/sources/global/server_gifting.h"
#include "vx_island/sources/global/server_settings.h"

#include "base/sources/global/rate_limited_warnings.h"
#include "entity/sources/global/entity_template_resources.h"
#include "game_metrics/sources/global/metrics_state.h"
#include "vx_world/sources/global/planet.h"
#include "vx_world/sources/global/universe_header.h"

#include <cstdint>

namespace quor
{
    class ServerPassHandlers;
    struct DayTimeState;
    struct ServerReceivedMessage;
    struct ServerRunner;

    constexpr uint32_t ServerPlanetRecordCount = 4u;
    constexpr uint64_t ServerMaximumUpdateStepNs = 1000000000u;
    constexpr uint64_t ServerWorldEventIntervalNs = 1000000000u;
    constexpr float ServerGracefulLogoutSeconds = 1.0f;
    constexpr uint32_t ServerKind = 2u;
    // What Server::load derives from the gameplay mode.
    constexpr uint32_t CreativeGameplaySettings = 493565u;
    constexpr uint32_t WorkshopGameplaySettings = 129042u;
    constexpr uint32_t ServerQuestContextCapacity = quest::ContextStore::Capacity;

    struct SavedQuestHash
    {
        quest::ContextId id;
        uint32_t hash;
    };

    struct Server
    {
        uint8_t stopping;
        uint8_t finished;
        uint64_t lastUpdateTime;
        uint64_t lastWorldEventTime;
        ServerSettings settings;
        IslandReference firstIsland;
        UniverseHeader universe;
        DayTimeState* pDayTimeState;
        PlanetRecord planetRecords[ ServerPlanetRecordCount ];
        uint64_t planetRecordCount;
        uint8_t highestPlayerLevel;
        uint32_t serverKind;
        bool shutdownSaved;

        ServerClients clients;
        ServerInstances instances;
        // The homeland island made at start-up when it has never been stored.
        ServerFirstIsland firstIslandStartup;
        // The application's client message sockets, which the islands send through too.
        ServerMessaging* pMessaging;
        // Text commands collected while the messages of a pass are received, carried out after the receive loop.
        TextCommandList textCommands;
        ServerPassHandlers* pPassHandlers;
        // Lines that clients' messages cause, counted per client (its player handle) and cause.
        RateLimitedWarnings clientWarnings;

        // Quest contexts and the universe's save.
        const void* const* ppQuestList;
        uint32_t questCount;
        quest::Handler* pQuestHandler;
        bool ownsQuestHandler;
        uint8_t saveRequested;
        SavedQuestHash* pSavedQuestHashes;
        uint32_t savedQuestHashCount;
        uint32_t savedQuestHashCapacity;

        MetricsSession gameMetrics;
        ServerMetrics playerMetrics;
        ServerGifting* pGifting;
        // The server's own gifting, used when the settings bring none.
        ServerGiftingState ownGifting;

        // The game data taken from the server bundle.
        EntityTemplateRegistry templates;
        ResourceSystemTemplateSource templateSource{ nullptr };
        bool templatesCreated;
        BundleCustomizationLookups customizationLookups;
        // The server's own customization registry, used when the settings bring none (it needs the resource system).
        ServerCustomizationRegistry ownCustomization;
        IslandPlanetInfo** ppStandardLayouts;
        uint32_t standardLayoutCount;

        // Lifecycle: construct, init, load, updates, beginShutdown, shutdownStep until true.
        void construct();
        void init( const ServerSettings& newSettings );
        bool load( IslandReference newFirstIsland );
        // The steps of load under the universe container's lock, each a routine of its own. The universe header: the
        // universe id becomes 0xff and the header is reset, then read when the container holds it (false when that
        // read fails), and the server's day time follows it. The planet: when fewer than the 4 planet records are in
        // use, the next one is set up and its planet loaded, or created when the container holds none (false when
        // that fails; true when all 4 are in use).
        bool loadUniverseHeader( SaveDataContainerLock* pLock, uint8_t universeId );
        bool loadNextPlanetRecord( SaveDataContainerLock* pLock, uint8_t universeId );
        // True when a player in one of the client slots is on the island.
        bool isIslandOccupied( IslandReference island ) const;
        bool shutdownStep( bool first );
        void destruct();
        // The gift list's refresh, once per server update; and its end: pending requests released, state cleared.
        void updateGifting();
        void resetGifting();
        void beginShutdown( bool immediate );
        // Every island saved completely, then the universe, between the two suspend traces.
        void suspend();

        // Called by the application: clears the runner's flags and starts its thread; asks the thread to stop.
        static void start( ServerRunner* pRunner );
        static void stop( ServerRunner* pRunner );

        // One pass of the server loop (server_update.cpp); now is never 0. nextWakeTime, when given, receives when
        // the next island tick is due.
        void update( uint64_t now, uint64_t* pNextWakeTime );
        // The receive loop of the server-level channels, then the text commands it collected.
        void handleProtocolChannels( uint64_t now );
        void updateSessionPlayers();
        // Every island instance in Playing saved completely, then the universe.
        void forceSave();

        // The one dispatch of a received message by its channel; a malformed one is dropped by its handler.
        void dispatchClientMessage( const ServerReceivedMessage& message );
        // Chunk and fluid acknowledgements, for the sender's island instance of the message's instance number.
        void handleReplicationAcks( const ServerReceivedMessage& message );

        // Login (login.cpp).
        void handleLogin( const ServerReceivedMessage& message );
        // The login decision for one request: false when no answer is sent (no island to place players on).
        bool processLoginRequest( uint32_t handle, const LoginRequest& request, LoginStateType* pState );
        void fillLoginResult( LoginResult* pResult, const ClientSlot& slot, LoginStateType state );
        LoginStateType decideLogin( ClientSlot* pSlot, const LoginRequest& request );
        // With credentials accepted: Syncing until the save game is complete, then its character loaded or Denied.
        LoginStateType completeLogin( ClientSlot* pSlot, const LoginRequest& request );

        PlanetRecord* findPlanetRecord( IslandReference island );
        // Reports the player as left and frees the slot.
        void reportPlayerLeft( ClientSlot* pSlot );

        // Quest contexts ("s_qu" in the universe container).
        bool writeQuestContexts( SaveDataContainerLock* pLock );
        bool haveQuestContextsChanged();
        void readQuestContexts( SaveDataContainerLock* pLock );
        // The application's quest runtime, else the server's own over the bundle's quests (the bare context store
        // when there is no save-data handler to write documents with).
        void createQuestHandler();
        void saveQuestContexts();

        // Island instances and switching (server_island_switching.cpp).
        bool startInstance( IslandReference island );
        void stopInstance( InstanceSlot* pInstance );
        void preparePlayerIslandSwitch( ClientSlot* pSlot, IslandReference target );
        void switchPlayerIsland( ClientSlot* pSlot );
        void handlePlayerIslandSwitch();
        void handleTravelRequests( InstanceSlot* pInstance );
        // The player's entity, written into the slot's save game by the island instance of its island.
        void storePlayerEntityOnIsland( ClientSlot* pSlot );

        // Messages of the Logout channel; an empty one releases the slot at once (server_logout.cpp).
        void handleLogout( uint32_t senderHandle, const uint8_t* pData, uint64_t bitCount );
        void sendLogoutMessage( ClientSlot* pSlot );
        void sendCharacterSaveGame( ClientSlot* pSlot );

        // Per pass: what each client is sent of the session instance, the player table, its quests and its save
        // game, and their acknowledgements (server_sync.cpp).
        void sendClientSyncData();
        void sendSessionSyncData( ClientSlot* pSlot );
        void sendClientSyncDataMessage( ClientSlot* pSlot );
        void sendQuestSyncData( ClientSlot* pSlot, uint32_t context, quest::ContextId id );
        void sendQuestSyncDataOfClient( ClientSlot* pSlot );
        void handleSessionSyncData( uint32_t senderHandle, const uint8_t* pData, uint64_t bitCount );
        void handleClientSyncDataResponse( uint32_t senderHandle, const uint8_t* pData, uint64_t bitCount );
        void handleQuestSyncAck( uint32_t senderHandle, const uint8_t* pData, uint64_t bitCount );

        // Text chat and its commands (server_chat.cpp).
        void handleTextChat( uint32_t senderHandle, const uint8_t* pData, uint64_t bitCount );
        void runTextCommands();
    };

    // The quest contexts of a client: its player's (0) and its current island's (1).
    constexpr uint32_t QuestContextPlayer = 0u;
    constexpr uint32_t QuestContextIsland = 1u;
    quest::ContextId getClientQuestContextId( const ClientSlot& slot, uint32_t context );

    uint32_t getGameplaySettingsForMode( GameplayMode mode );

    // The blob of the universe's quest contexts.
    SaveBlobId getQuestContextsBlobId( uint8_t universeId );
}  // namespace quor
