#pragma once

// The game server of one universe, on the "VX_Server" thread: its settings, the universe header and planet, the
// four client slots, the four island instance slots, the quest contexts, the day time and the metrics handles.

#include "vx_server/sources/global/customization_lookups.h"
#include "vx_server/sources/global/login.h"
#include "vx_server/sources/global/server_settings.h"
#include "vx_server/sources/global/server_services.h"
#include "vx_server/sources/global/quest_handler.h"
#include "vx_server/sources/global/server_chat.h"
#include "vx_server/sources/global/server_first_island.h"

#include "character/sources/global/character_data_transfer.h"
#include "eventsystem/sources/global/event_copy_handler.h"
#include "entity/sources/global/entity_template_resources.h"
#include "metrics/sources/global/metrics_state.h"
#include "vx_world/sources/global/planet.h"
#include "vx_world/sources/global/universe_header.h"

#include <cstdint>

namespace quor
{
    struct DayTimeState;
    struct ServerReceivedMessage;
    struct ServerRunner;

    constexpr uint32_t ServerPlanetRecordCount = 4u;
    constexpr uint32_t ServerInstanceCount = 4u;
    constexpr uint32_t ServerSlotCount = 4u;
    constexpr uint64_t ServerMaximumUpdateStepNs = 1000000000u;
    constexpr uint64_t ServerWorldEventIntervalNs = 1000000000u;
    constexpr float ServerLogoutTickSeconds = 1.0f / 30.0f;
    constexpr float ServerGracefulLogoutSeconds = 1.0f;
    constexpr uint32_t ServerKind = 2u;
    constexpr uint8_t ServerLastInstanceNumber = 254u;
    // What Server::load derives from the gameplay mode.
    constexpr uint32_t CreativeGameplaySettings = 493565u;
    constexpr uint32_t WorkshopGameplaySettings = 129042u;
    constexpr uint32_t ServerQuestContextCapacity = quest::ContextStore::Capacity;

    enum ClientSlotFlags : uint32_t
    {
        ClientSlotFlags_Active = 1u,
        ClientSlotFlags_CredentialsAccepted = 2u,
        ClientSlotFlags_LoggedIn = 4u,
        ClientSlotFlags_LoggingOut = 8u,
        ClientSlotFlags_SessionInfoSent = 0x10u,
        ClientSlotFlags_SessionInfoAcked = 0x20u,
        ClientSlotFlags_OnIsland = 0x40u,
        ClientSlotFlags_ReadyForReplication = 0x80u,
        ClientSlotFlags_NotReadyToLeave = 0x100u,
    };

    struct QuestBuffer
    {
        uint8_t* pData;
        uint64_t size;
    };

    struct ClientSlot
    {
        uint32_t handle;  // 0: free
        uint32_t machineHandle;
        uint32_t flags;  // ClientSlotFlags
        float logoutTimer;
        IslandReference currentIsland;
        IslandReference targetIsland;
        IslandReference lastAbroadIsland;
        uint32_t clientSaveGameCrc;
        uint64_t lastSaveGameSendTime;
        CharacterDataTransfer characterSaveGame;
        uint8_t playerLevel;
        uint32_t classCRC;
        QuestBuffer questBuffers[ 2 ];
        uint32_t questSentHash[ 2 ];
        uint32_t questAckedHash[ 2 ];
        uint8_t questChunkIndex[ 2 ];
        int32_t rightsGroup;  // UserGroup
        uint32_t clientSyncDataAck;
        uint64_t clientSyncDataCursor;
        uint16_t reserved;
        char playerName[ 128 ];

        bool has( uint32_t flag ) const { return ( flags & flag ) != 0u; }
    };

    // A record of the player table every client receives (the client synchronisation data).
    struct ClientSyncData
    {
        uint32_t clientIndex;
        IslandReference island;
        uint8_t playerLevel;
        uint32_t classCRC;
    };

    struct InstanceSlot
    {
        uint8_t inUse;
        uint8_t instanceNr;
        IslandReference island;
        ServerIslandInstance* pIsland;
        // The island's travel requests, which island switching works off.
        TravelEventCopyHandler travelRequests;

        void set( uint8_t used, uint8_t number, IslandReference where, ServerIslandInstance* pInstance )
        {
            inUse = used;
            instanceNr = number;
            island = where;
            pIsland = pInstance;
        }
    };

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
        const void* const* ppQuestList;
        uint32_t questCount;
        quest::Handler* pQuestHandler;
        bool ownsQuestHandler;
        ClientSyncData clientSyncData[ ServerSlotCount ];
        uint32_t clientSyncDataHash;
        ClientSlot clients[ ServerSlotCount ];
        InstanceSlot instances[ ServerInstanceCount ];
        ServerMessaging* pMessaging;
        MetricsSession gameMetrics;
        ServerMetrics playerMetrics;
        ServerGifting* pGifting;
        uint8_t highestPlayerLevel;
        uint8_t nextInstanceNr;
        uint32_t serverKind;
        uint8_t saveRequested;
        SavedQuestHash* pSavedQuestHashes;
        uint32_t savedQuestHashCount;
        uint32_t savedQuestHashCapacity;
        ServerPassHandlers* pPassHandlers;
        bool shutdownSaved;
        // The game data taken from the server bundle.
        EntityTemplateRegistry templates;
        ResourceSystemTemplateSource templateSource{ nullptr };
        bool templatesCreated;
        BundleCustomizationLookups customizationLookups;
        IslandPlanetInfo** ppStandardLayouts;
        uint32_t standardLayoutCount;

        // Lifecycle: construct, init, load, updates, beginShutdown, shutdownStep until true.
        void construct();
        void init( const ServerSettings& newSettings );
        bool load( IslandReference newFirstIsland );
        bool shutdownStep( bool first );
        void destruct();
        void beginShutdown( bool immediate );
        // Every island saved completely, then the universe, between the two suspend traces.
        void suspend();

        // Called by the application: clears the runner's flags and starts its thread; asks the thread to stop.
        static void start( ServerRunner* pRunner );
        static void stop( ServerRunner* pRunner );

        // One pass of the server loop; now is never 0. nextWakeTime, when given, receives when the next island
        // tick is due.
        void update( uint64_t now, uint64_t* pNextWakeTime );
        void handleProtocolChannels( uint64_t now );
        void updateSessionPlayers();
        // Every island instance in Playing saved completely, then the universe.
        void forceSave();

        // Decodes and dispatches one message of a server-level channel; a malformed one is dropped with a trace.
        void dispatchClientMessage( const ServerReceivedMessage& message );
        void handleLogin( const ServerReceivedMessage& message );
        // The login decision for one request: false when no answer is sent (no island to place players on).
        bool processLoginRequest( uint32_t handle, const LoginRequest& request, LoginStateType* pState );
        void fillLoginResult( LoginResult* pResult, const ClientSlot& slot, LoginStateType state );
        LoginStateType decideLogin( ClientSlot* pSlot, const LoginRequest& request );
        // With credentials accepted: Syncing until the save game is complete, then its character loaded or Denied.
        LoginStateType completeLogin( ClientSlot* pSlot, const LoginRequest& request );

        // Slots.
        static void resetClientSlot( ClientSlot* pSlot, MemoryAllocator* pAllocator );
        uint32_t countClientsOnIsland( IslandReference island ) const;
        InstanceSlot* findInstanceByIsland( IslandReference island );
        InstanceSlot* findInstanceByNumber( uint8_t instanceNr, IslandReference island );
        PlanetRecord* findPlanetRecord( IslandReference island );
        // 0..254, then 0 again.
        uint8_t takeInstanceNumber();

        // Quest contexts ("s_qu" in the universe container).
        bool writeQuestContexts( SaveDataContainerLock* pLock );
        bool haveQuestContextsChanged();
        void readQuestContexts( SaveDataContainerLock* pLock );
        void saveQuestContexts();

        void reportPlayerLeft( ClientSlot* pSlot );

        // --- Island instances and switching, logout and the save game, synchronisation and text chat.
        ServerIslandFactory* pIslandFactory;
        // Text commands collected while the messages of a pass are received, carried out after the receive loop.
        TextCommandList textCommands;

        bool startInstance( IslandReference island );
        void stopInstance( InstanceSlot* pInstance );
        void preparePlayerIslandSwitch( ClientSlot* pSlot, IslandReference target );
        void switchPlayerIsland( ClientSlot* pSlot );
        void handlePlayerIslandSwitch();
        void handleTravelRequests( InstanceSlot* pInstance );
        // The instance of the island when it is ready to take players; null otherwise.
        InstanceSlot* findReadyInstance( IslandReference island );
        // ---- the player's entity: written into the slot's save game by the island instance of its island.
        void storePlayerEntityOnIsland( ClientSlot* pSlot );

        // Messages of the Logout channel; an empty one releases the slot at once.
        void handleLogout( uint32_t senderHandle, const uint8_t* pData, uint64_t bitCount );
        void sendLogoutMessage( ClientSlot* pSlot );
        void sendCharacterSaveGame( ClientSlot* pSlot );

        // Per pass: what each client is sent of the session instance, the player table, its quests and its save game.
        void sendClientSyncData();
        void sendSessionSyncData( ClientSlot* pSlot );
        void sendClientSyncDataMessage( ClientSlot* pSlot );
        void sendQuestSyncData( ClientSlot* pSlot, uint32_t context, quest::ContextId id );
        void sendQuestSyncDataOfClient( ClientSlot* pSlot );
        void handleSessionSyncData( uint32_t senderHandle, const uint8_t* pData, uint64_t bitCount );
        void handleClientSyncDataResponse( uint32_t senderHandle, const uint8_t* pData, uint64_t bitCount );
        void handleQuestSyncAck( uint32_t senderHandle, const uint8_t* pData, uint64_t bitCount );

        void handleTextChat( uint32_t senderHandle, const uint8_t* pData, uint64_t bitCount );
        void runTextCommands();
        // --- end.

        // --- The homeland island made at start-up when it has never been stored (server_first_island.cpp).
        FirstIslandStartup firstIslandStartup;
        // Once per pass before the instances run: looks for the stored island, starts its instance when there is
        // none and follows it until it is stored.
        void updateFirstIslandStartup();
        // Starts the homeland's instance without players, to generate it.
        void startHomelandGeneration();
        // The client slots an instance's update is given: none for the homeland island while it is being made
        // without players, so that it is not stopped as an empty island before it is stored.
        ClientSlot* getInstanceClients( uint32_t instanceIndex );
        // --- end.
    };

    // The quest contexts of a client: its player's (0) and its current island's (1).
    constexpr uint32_t QuestContextPlayer = 0u;
    constexpr uint32_t QuestContextIsland = 1u;
    quest::ContextId getClientQuestContextId( const ClientSlot& slot, uint32_t context );

    // True when any level of the reference is not given: no island to place anyone on.
    inline bool isIslandReferenceIncomplete( IslandReference island )
    {
        return island.universeId == 0xffu || island.planetId == 0xffu || island.clusterId == 0xffu ||
               island.islandId == 0xffu;
    }

    uint32_t getGameplaySettingsForMode( GameplayMode mode );

    // The blob of the universe's quest contexts.
    SaveBlobId getQuestContextsBlobId( uint8_t universeId );
}  // namespace quor
