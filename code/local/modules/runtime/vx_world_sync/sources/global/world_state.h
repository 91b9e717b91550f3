#pragma once

// The per-update state message of a client on an island (GameData channel): what the server tells it (clock, day
// time, its controlled entity, the island description until the client holds it, the planet map data 64 bytes at a
// time, the selected island's discoveries, a pending switch, nearby interactions and the events of the update) and
// what the client tells back. Also the island's record of each client that this message works from.

#include "base/sources/global/enum_list.h"
#include "eventsystem/sources/global/event_data.h"
#include "vx_world_sync/sources/global/current_island_data.h"
#include "vx_world_sync/sources/global/client_slot.h"
#include "math/sources/global/math_types.h"
#include "player_control/sources/global/player_actions.h"
#include "player_control/sources/global/player_input.h"
#include "protocol/sources/global/protocol_message_description.h"
#include "savedata/sources/global/savedata_types.h"
#include "vx_world/sources/global/island_header.h"
#include "vx_world/sources/global/island_layout.h"
#include "vx_world/sources/global/island_reference.h"
#include "vx_world/sources/global/island_size.h"
#include "vx_world/sources/global/universe_records.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    class MemoryAllocator;
    class PlanetRecord;
    struct BitReadStream;
    struct ClientSlot;
    struct RateLimitedWarnings;
    struct SaveDataHandler;
    struct ServerMessaging;
    struct UniverseHeader;

#define QUOR_DUNGEON_EDITING_COMMAND_VALUES( VALUE )                                                                   \
    VALUE( DungeonEditingCommand, ClearBox, 0 )                                                                        \
    VALUE( DungeonEditingCommand, FillBox, 1 )                                                                         \
    VALUE( DungeonEditingCommand, FillBoxDestructive, 2 )                                                              \
    VALUE( DungeonEditingCommand, CopyBox, 3 )                                                                         \
    VALUE( DungeonEditingCommand, PasteBox, 4 )                                                                        \
    VALUE( DungeonEditingCommand, PasteBoxMirrorX, 5 )                                                                 \
    VALUE( DungeonEditingCommand, PasteBoxMirrorZ, 6 )                                                                 \
    VALUE( DungeonEditingCommand, ReplaceMaterial, 7 )                                                                 \
    VALUE( DungeonEditingCommand, ReplaceMaterialByAir, 8 )
    enum DungeonEditingCommand : uint32_t
    {
        QUOR_DUNGEON_EDITING_COMMAND_VALUES( QUOR_ENUM_LIST_ENUMERATOR )
    };

#define QUOR_BACKSTAB_MODIFIER_VALUES( VALUE )                                                                         \
    VALUE( BackstabModifier, Protected, 0 )                                                                            \
    VALUE( BackstabModifier, Neutral, 1 )                                                                              \
    VALUE( BackstabModifier, Backstabbed, 2 )
    enum BackstabModifier : uint32_t
    {
        QUOR_BACKSTAB_MODIFIER_VALUES( QUOR_ENUM_LIST_ENUMERATOR )
    };

#define QUOR_GAMEPLAY_MESSAGE_TYPE_VALUES( VALUE )                                                                     \
    VALUE( GameplayMessageType, BossDefeated, 0 )                                                                      \
    VALUE( GameplayMessageType, LevelUp, 1 )                                                                           \
    VALUE( GameplayMessageType, VisitIsland, 2 )                                                                       \
    VALUE( GameplayMessageType, LearnRecipe, 3 )                                                                       \
    VALUE( GameplayMessageType, EnableDivizirods, 4 )                                                                  \
    VALUE( GameplayMessageType, PortalActivated, 5 )                                                                   \
    VALUE( GameplayMessageType, PacifyActivated, 6 )                                                                   \
    VALUE( GameplayMessageType, PacifyDeactivated, 7 )                                                                 \
    VALUE( GameplayMessageType, EngageInactiveBossPortal, 8 )
    enum GameplayMessageType : uint32_t
    {
        QUOR_GAMEPLAY_MESSAGE_TYPE_VALUES( QUOR_ENUM_LIST_ENUMERATOR )
    };

    struct IslandStateProtocolData
    {
        static constexpr uint32_t DataCapacity = 64u;
        uint32_t hash;
        uint16_t dataOffset;
        uint32_t dataCount;
        uint8_t data[ DataCapacity ];
        uint8_t homePlanetId;
        uint8_t homeClusterId;
        uint8_t homeIslandId;
    };

    struct EnemyDiscoveryProtocolData
    {
        uint32_t loca_tag_id;
        uint32_t elementTypeCRC;
    };
    struct DiscoveryProtocolData
    {
        uint32_t loca_tag_id;
    };
    struct NpcMapProtocolData
    {
        uint32_t nameLocaTag;
        bool canRelocate;
        bool hasShop;
    };

    struct IslandDiscoveryStateProtocolData
    {
        uint8_t planetId;
        uint8_t clusterId;
        uint8_t islandId;
        uint32_t enemyDiscoveryStateCount;
        EnemyDiscoveryProtocolData enemyDiscoveryStates[ IslandDiscoveryConfig_MaxEnemies ];
        uint32_t entityDiscoveryStateCount;
        DiscoveryProtocolData entityDiscoveryStates[ IslandDiscoveryConfig_MaxEntities ];
        uint32_t oreDiscoveryStateCount;
        DiscoveryProtocolData oreDiscoveryStates[ IslandDiscoveryConfig_MaxOres ];
        uint32_t discoveredNPCMapInfoCount;
        NpcMapProtocolData discoveredNPCMapInfo[ IslandDiscoveryConfig_MaxNPCs ];
        uint8_t undiscoveredNPCCount;
    };

    struct IslandSwitchData
    {
        uint32_t timeIndex;
        IslandReference targetIsland;
        TravelEffects travelVFXId;
        TravelSfx travelSFXId;
    };

    struct InteractionProtocolData
    {
        uint16_t hostId;
        uint16_t acceptedGuestId;
        uint16_t handle;
        uint8_t typeIndex;
        bool isOffered;
        bool isFinalized;
        bool wasAcceptedByHost;
        uint32_t startTime;
    };

    struct HitEventProtocolData
    {
        uint16_t sourceId;
        uint8_t hasImpactOriginalSpawnerEntityId;
        uint16_t impactOriginalSpawnerEntityId;
        uint16_t targetId;
        Vector3 contactPosition;
        uint32_t itemId;
        float damage;
        uint8_t hitEventFlags;
        uint32_t hitStrength;  // the bits of a float
        uint32_t damageSchoolCRC;
        uint32_t zOrder;
        uint32_t zOrderAdjacent;
        uint8_t damageEffectiveness;
        uint8_t elementEffectiveness;
        uint8_t damagePercentage;
        BackstabModifier backstabModifier;
    };

    struct LockFocusTargetProtocolData
    {
        uint16_t playerEntityId;
        uint16_t focusTargetId;
    };

    struct GameplayEventProtocolData
    {
        uint32_t type;
        uint32_t zOrder;
        uint16_t sourceEntityId;
        uint16_t targetEntityId;
        uint8_t voxelType;
    };

    struct ShowGameplayMessageProtocolData
    {
        uint16_t playerEntityId;
        GameplayMessageType messageType;
        uint32_t userData;
    };

    struct CreditsChangedProtocolData
    {
        uint16_t playerEntityId;
        uint32_t change;
        bool isPositiv;
    };

    struct ServerToClient
    {
        static constexpr uint32_t MaxInteractions = 10u;
        static constexpr uint32_t MaxHitEvents = 32u;
        static constexpr uint32_t MaxLockFocusTargetEvents = 8u;
        static constexpr uint32_t MaxPickedUpLoot = 10u;
        static constexpr uint32_t MaxGameplayEvents = 16u;
        static constexpr uint32_t MaxShowRewardEvents = 4u;
        static constexpr uint32_t MaxCreditsChangedEvents = 16u;

        uint32_t serverTimeIndex;
        uint16_t controlledEntityId;
        float dayTimeTarget;
        float dayTimeOrigin;
        float dayTimeInterpolation;
        float dayTimeTargetSpeed;
        IslandStateProtocolData selectedPlanetIslandStateData;
        uint8_t hasBossEntityId;
        uint16_t bossEntityId;
        bool useEventWeather;
        bool newGiftAvailable;
        uint8_t hasCurrentIslandData;
        CurrentIslandData currentIslandData;
        uint8_t hasSelectedIslandDiscoveryState;
        IslandDiscoveryStateProtocolData selectedIslandDiscoveryState;
        uint8_t hasIslandSwitchData;
        IslandSwitchData islandSwitchData;
        uint32_t interactionCount;
        InteractionProtocolData interactions[ MaxInteractions ];
        uint32_t hitEventCount;
        HitEventProtocolData hitEvents[ MaxHitEvents ];
        uint32_t lockFocusTargetEventCount;
        LockFocusTargetProtocolData lockFocusTargetEvents[ MaxLockFocusTargetEvents ];
        uint32_t pickedUpLootCount;
        ItemStack pickedUpLoot[ MaxPickedUpLoot ];
        uint32_t gameplayEventCount;
        GameplayEventProtocolData gameplayEvents[ MaxGameplayEvents ];
        uint32_t showRewardEventCount;
        ShowGameplayMessageProtocolData showRewardEvents[ MaxShowRewardEvents ];
        uint32_t creditsChangedEventCount;
        CreditsChangedProtocolData creditsChangedEvents[ MaxCreditsChangedEvents ];
    };

    struct DungeonEditingData
    {
        DungeonEditingCommand command;
        uint32_t boundingBoxStartZOrder;
        uint32_t boundingBoxEndZOrder;
    };

    struct ClientToServer
    {
        uint32_t characterSaveGameCRC;
        uint32_t islandDataHash;
        bool isReadyToReceiveEntityReplication;
        bool isReadyToLeaveIsland;
        bool showingTutorial;
        bool showHelmet;
        uint8_t hasInput;
        PlayerInput input;
        uint8_t hasDungeonEditingData;
        DungeonEditingData dungeonEditingData;
    };

    struct WorldStateMessage
    {
        uint8_t instanceNr;
        uint8_t hasClientToServer;
        ClientToServer clientToServer;
        uint8_t hasServerToClient;
        ServerToClient serverToClient;

        // What the client-state queue needs of a decoded state.
        void resetOptionalFields()
        {
            hasClientToServer = 0u;
            hasServerToClient = 0u;
            clientToServer.hasInput = 0u;
            clientToServer.hasDungeonEditingData = 0u;
        }
        uint32_t getSimulationTimeIndex() const
        {
            return hasClientToServer != 0u && clientToServer.hasInput != 0u ? clientToServer.input.simulationTimeIndex
                                                                            : 0u;
        }
    };

    extern const ProtocolMessageTypeDescription WorldStateMessageDescription;
    extern const ProtocolMessageTypeDescription ServerToClientDescription;
    extern const ProtocolMessageTypeDescription CurrentIslandDataDescription;

    // Whether a decoded input holds only values a client can mean (enum values it declares, a terminated name).
    bool isPlayerInputValid( const PlayerInput& input );

    // Decodes a client's state message: false for bytes that do not decode, a message without a client part, one
    // with a server part, and one whose input holds values no client sends.
    bool readClientWorldState( WorldStateMessage* pMessage, const uint8_t* pData, uint64_t bitCount );

    // The planet map data of one client: the planet's client island state document, rebuilt when the planet's
    // state hash changes, and the cursor of the 64-byte pieces it is sent in.
    struct PlanetStateStream
    {
        static constexpr uint32_t BufferCapacity = 131072u;
        // The message's offset field has 16 bits: a longer document would make the client place pieces at
        // aliased offsets, so it is not sent at all.
        static constexpr uint32_t MaximumDocumentSize = 65535u;

        uint8_t* pBuffer;  // BufferCapacity bytes, "PlanetStateStream"
        uint32_t length;
        uint32_t stateHash;  // of the planet record the buffer was built from
        uint8_t hasStateHash;
        uint32_t planetDataHash;

        bool create( MemoryAllocator* pAllocator );
        void destroy( MemoryAllocator* pAllocator );
        // Empties the buffer (zeroed) and forgets the state hash, so that the next refresh rebuilds it.
        void clear();
        // Rebuilds the document when the planet's state hash differs from the one it was built from.
        void refresh( PlanetRecord* pPlanet, SaveDataHandler* pHandler );
        // Sets the buffer's bytes directly (tests and callers that build the document themselves).
        bool setDocument( const void* pBytes, uint32_t size, uint32_t planetStateHash );
    };

    // The island's record of one client index: what the client holds and was sent, the island switch scheduled for
    // it and when its player was last stored.
    struct IslandClientRecord
    {
        uint32_t lastClientStateTick;  // 0xFFFFFFFF until the island first served a client with it
        // The island tick the client has confirmed: the simulation tick of its latest input, never ahead of the
        // island's tick at the time.
        uint32_t confirmedTick;
        uint32_t islandDataHash;
        PlanetStateStream planetStream;
        PlanetRecord* pPlanetRecord;  // the planet the stream is built from; none: no planet data
        uint32_t planetHeaderCRC;
        uint64_t planetStreamOffset;
        const IslandHeader* pSelectedIsland;  // the island the client's planet map shows; none at first
        uint8_t selectionActive;
        // The header of a selected island read from the universe container, and the header tried before reading
        // (the island's own, bound by the island).
        IslandHeader selectedHeaderBuffer;
        const IslandHeader* pCachedHeader;
        uint16_t lastHomeIslandVersion;
        IslandTravelSchedule travel;  // the pending switch, told to the client while pending
        uint8_t newGiftAvailable;
        uint32_t lastStoreTick;
        uint8_t storeRequested;
        uint8_t showingTutorial;  // as the client's latest state tells it

        // Everything the client told or was sent is forgotten, so that the island description and the planet data
        // go out from the start; the stream's buffer and its planet stay.
        void reset();
        void bindPlanetRecord( PlanetRecord* pPlanet ) { pPlanetRecord = pPlanet; }
        // Binds to the server's record of that planet and refreshes; a planet the server does not hold leaves the
        // record unbound (no planet data).
        void bindPlanetRecord( uint8_t universeId, uint8_t planetId, PlanetRecord* pRecords, uint64_t recordCount,
                               SaveDataHandler* pHandler );
        // Rebuilds the stream when the bound planet's state changed since it was built.
        void refreshIslandStates( SaveDataHandler* pHandler ) { planetStream.refresh( pPlanetRecord, pHandler ); }
    };

    // The bookkeeping of one applied client state: the record takes its tick, the island hash it holds, its planet
    // data hash and whether it shows a tutorial; the slot its readiness flags and the save game CRC it holds. What the input asks of the player is
    // player control's.
    void applyClientStateRecord( IslandClientRecord* pRecord, ClientSlot* pClient, const ClientToServer& state,
                                 uint32_t tick );
    // What applying a client's planet map selection reaches of the server: the universe and its planets, the universe
    // container the island headers are read from, and where a failed lock is traced.
    struct PlanetMapSelectionServices
    {
        UniverseHeader* pUniverseHeader;
        PlanetRecord* pPlanetRecords;
        uint64_t planetRecordCount;
        SaveDataHandler* pSaveDataHandler;
        SaveContainerId universeContainerId;
        RateLimitedWarnings* pWarnings;
        uint64_t now;
        uint64_t clientSource;  // the rate-limit source of this client's lines
        // Whether the client's group may change the universe (its home island is the universe's).
        bool mayChooseHomeIsland;
    };
    // The selection part of a client's input, applied while the client has a player: the record takes the planet
    // header CRC and whether a selection is present; a selection binds the client's planet record and, naming an
    // island, selects its header and applies a newer home-island choice. The home island is taken only from a client
    // whose group may change the universe, and only an island that the universe holds and has unlocked: the client
    // names it, and the magic mirror takes players there.
    void applyPlanetMapSelection( IslandClientRecord* pRecord, const PlayerInput& input,
                                  const PlanetMapSelectionServices& services );

    // The tick the client has confirmed, once its player's control accepted the state's input (within the player's
    // window): a state outside it confirms nothing, and the tick never runs ahead of the island.
    void confirmClientTick( IslandClientRecord* pRecord, uint32_t simulationTimeIndex, uint32_t tick );

    // Fills the message's planet data from the stream: nothing when the client reports the current hash, else the
    // next up to 64 bytes (restarting at 0 after the end).
    void fillPlanetStreamData( IslandStateProtocolData* pData, IslandClientRecord* pRecord );

    // The island's per-update event lists, as the copy handlers fill them.
    struct WorldStateEvents
    {
        const HitEffectEventData* pHitEffects;
        uint32_t hitEffectCount;
        const LockFocusTargetEventData* pLockFocusTargets;
        uint32_t lockFocusTargetCount;
        const PickupLootEventData* pPickedUpLoot;
        uint32_t pickedUpLootCount;
        const GameplayEventData* pGameplayEvents;
        uint32_t gameplayEventCount;
        const ShowGameplayMessageEventData* pRewardMessages;
        uint32_t rewardMessageCount;
        const CreditsChangedEventData* pCreditChanges;
        uint32_t creditChangeCount;
    };

    // What the state message asks of the island beyond plain values.
    class WorldStateQueries
    {
      public:
        virtual bool entityExists( EntityId id ) = 0;
        // The entity's position at the current tick; false when it has none.
        virtual bool getEntityPosition( Vector3* pPosition, EntityId id ) = 0;
        // True when the entity is the temporary entity of a voxel being mined.
        virtual bool isMiningEntity( EntityId id ) = 0;
        // Appends up to the message's capacity of the island's active interactions, nearest to the position first.
        virtual void appendInteractions( ServerToClient* pMessage, const Vector3& position, EntityId player ) = 0;

      protected:
        ~WorldStateQueries() = default;
    };

    // Everything of the island that goes into a client's state message.
    struct WorldStateIsland
    {
        uint8_t instanceNr;
        uint32_t tick;
        float dayTimeTarget;
        float dayTimeOrigin;
        float dayTimeInterpolation;
        float dayTimeTargetSpeed;
        uint16_t bossEntity;  // 0xFFFF none
        uint8_t useEventWeather;
        const CurrentIslandData* pIslandData;
        uint8_t homePlanetId;
        uint8_t homeClusterId;
        uint8_t homeIslandId;
        WorldStateEvents events;
        // The sorted types of the server data's gameplay event table.
        const uint32_t* pKnownGameplayEventTypes;
        uint32_t knownGameplayEventTypeCount;
        PlanetRecord* pPlanetRecord;
        SaveDataHandler* pSaveDataHandler;
        WorldStateQueries* pQueries;
    };

    // The id of the client's player entity (its client index) when the slot has a player whose entity exists.
    EntityId getControlledEntity( WorldStateIsland* pIsland, uint32_t playerHandle );

    // One client's message of this update; advances the record's planet cursor.
    void buildServerToClient( ServerToClient* pMessage, WorldStateIsland* pIsland, uint32_t playerHandle,
                              IslandClientRecord* pRecord );
    // Writes and sends it on the client's GameData socket; nothing when no message can be had or it does not fit.
    void sendWorldState( ServerMessaging* pMessaging, WorldStateIsland* pIsland, uint32_t playerHandle,
                         IslandClientRecord* pRecord );

    // The pieces of the message, each as the whole list's rules say.
    void convertHitEvent( HitEventProtocolData* pTarget, const HitEffectEventData& event, WorldStateQueries* pQueries );
    bool isGameplayEventSent( uint32_t type, const uint32_t* pKnownTypes, uint32_t knownTypeCount );
    // Adds a picked-up stack to the list: merged into the first stack of the same item whose sum still fits 16 bits
    // (never for entity items, bit 15), else appended while there is room.
    void addPickedUpLoot( ServerToClient* pMessage, ItemStack stack );
    void fillDiscoveryState( IslandDiscoveryStateProtocolData* pTarget, const IslandHeader& island );
}  // namespace quor
