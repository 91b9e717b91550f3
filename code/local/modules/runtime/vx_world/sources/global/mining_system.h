#pragma once

// The island's mining system: the voxels and entities under work, each shown by a temporary mining entity (the
// cracks), the link of each player to the entry it works on, the finished results waiting for the island's destroy
// processing, and the efficiency of a tool on a voxel or a prop. Fixed arrays only: a full table evicts or refuses,
// a full queue drops, nothing grows.

#include "entity/sources/global/player_count.h"
#include "vx_world/sources/global/block_types.h"

#include "entity/sources/global/component_types.h"
#include "eventsystem/sources/global/event_data.h"
#include "eventsystem/sources/global/event_system.h"

#include <cstdint>

namespace quor
{
    struct ChunkHandler;
    struct ServerIslandTheme;
    class EntitySpawner;
    struct ServerMiningComponent;

    enum MiningResult : uint32_t
    {
        MiningResult_Unknown = 0u,
        MiningResult_Useless = 1u,
        MiningResult_Updated = 2u,
        MiningResult_Mined = 3u,
        MiningResult_Destroyed = 4u,
    };

    // The templates of the temporary mining entities (CRC-32 of their lower-case GUID texts).
    constexpr uint32_t MiningVoxelEntityTemplate = 0xfa10149fu;   // "f6df7c7c-7baa-4519-b78d-95f26f9a5fea"
    constexpr uint32_t MiningEntityEntityTemplate = 0x3ba53d9cu;  // "d1bb85cd-17e5-40c2-806c-35bc4fc8bdfe"

    constexpr uint32_t MiningEntryCount = 32u;
    constexpr uint32_t MiningResultQueueCapacity = 1024u;
    // An impact value that eviction never picks.
    constexpr uint32_t MiningImpactValueKeep = 0xffffffffu;

    struct MiningEntry
    {
        uint8_t active;                           // 0: free
        ServerMiningComponent* pMiningComponent;  // the mining entity's component; null while it has none
        EntityId miningEntity;
        EntityId minedEntity;  // InvalidEntityId while a voxel is mined
        uint32_t zOrder;
        uint32_t impactValue;  // the smallest is evicted first
        uint64_t players;      // player links that point here
    };

    // A finished result: the first 16 bytes of the event's payload and its result.
    struct MiningResultRecord
    {
        EntityId entityId;
        EntityId tempMiningEntityId;
        EntityId minedEntityId;
        uint32_t minedEntityTemplateCRC;
        uint32_t zOrder;
        uint32_t result;  // MiningResult
        uint8_t minedVoxelType;
    };
    static_assert( sizeof( MiningResultRecord ) == 24u );

    // What the system works with; each may be none (no entity spawns without a spawner, no event without events,
    // every efficiency 1.0 without a table).
    struct MiningSystemServices
    {
        EntitySpawner* pSpawner = nullptr;
        EventSystem* pEventSystem = nullptr;
        const ChunkHandler* pVoxelWorld = nullptr;
        const MiningEfficiencyTable* pEfficiencyTable = nullptr;
        const ServerBlockTypes* pBlockTypes = nullptr;
        const ServerOreTypes* pOreTypes = nullptr;
        const ServerIslandTheme* pTheme = nullptr;  // its ore type definitions map ore voxels to ore types
        // Finds the mining component of a freshly spawned mining entity; none: entries hold no component.
        ServerMiningComponent* ( *findMiningComponent )( void* pUser, EntityId entity ) = nullptr;
        void* pFindUser = nullptr;
        // Records who mines in the mining entity's component; none: nobody is recorded.
        void ( *setComponentMiner )( ServerMiningComponent* pComponent, EntityId miner ) = nullptr;
    };

    struct ServerMiningSystem final : EventHandler
    {
        ServerMiningSystem() : EventHandler( "ServerMiningSystem" ) {}

        // Starts afresh with the services: no entry, link or result is kept.
        void bind( const MiningSystemServices& services );

        // The entry of the mined entity (InvalidEntityId for a voxel) at zOrder, updated or newly filled; null when
        // every entry is taken by a player or the mining entity could not be spawned. An owner below 4 is a player,
        // whose link moves to the answer.
        MiningEntry* updateMiningEntry( EntityId minedEntity, uint32_t zOrder, uint32_t impactValue, EntityId owner );
        // Frees the unlinked entry with the smallest impact value (the mining entity goes); null when none qualifies.
        MiningEntry* allocateEntry();
        // Spawns the mining entity at the voxel's centre into the entry; false for an empty voxel or a refused spawn.
        bool spawnMiningEntity( MiningEntry* pEntry, EntityId minedEntity, uint32_t zOrder, uint32_t impactValue );
        // The entry's mining entity records the miner (the mining impact's original spawner).
        void setMiner( MiningEntry* pEntry, EntityId miner );

        void handle( const EventHeader* pEvent ) override;
        void appendHandledEventTypes( EventTypeList* pList ) const override;
        // Handles one mining event as delivered.
        void handleMiningEvent( const MiningEventData& event );

        // Efficiency of the tool item (0: none) on the voxel type; 1.0 without an entry.
        float getVoxelEfficiency( uint8_t voxelType, uint32_t toolItemId ) const;
        // Efficiency of the tool on the first of the templates (the entity's template chain, own first) that the
        // table lists; false with 1.0 when none is listed.
        bool getEntityEfficiency( float* pEfficiency, const uint32_t* pTemplates, uint32_t templateCount,
                                  uint32_t toolItemId ) const;
        // The ore type of an ore voxel (NoOreType for none); the impact description mining a voxel type starts.
        uint8_t getOreType( uint8_t voxelType ) const;
        const ImpactDescriptionGenericResourceHandle* getVoxelImpactDescription( uint8_t voxelType ) const;

        // The finished results (Mined, Destroyed) in arrival order, for the island's destroy processing, which
        // takes them with clearResults.
        const MiningResultRecord* getResults() const { return results; }
        uint32_t getResultCount() const { return resultCount; }
        void clearResults() { resultCount = 0u; }
        // Takes the first count results away (all of them at most); the rest move to the front, in order.
        void dropResults( uint32_t count );

        // The active entry whose mining entity this is, or null.
        const MiningEntry* findEntryOfMiningEntity( EntityId miningEntity ) const;
        const MiningEntry* getEntry( uint32_t index ) const { return &entries[ index ]; }
        const MiningEntry* getPlayerEntry( uint32_t playerSlot ) const { return playerEntries[ playerSlot ]; }

      private:
        void clearEntry( MiningEntry* pEntry );
        void destroyMiningEntity( EntityId entity );

        MiningSystemServices services;
        MiningEntry entries[ MiningEntryCount ] = {};
        MiningEntry* playerEntries[ MaxPlayerCount ] = {};
        MiningResultRecord results[ MiningResultQueueCapacity ] = {};
        uint32_t resultCount = 0u;
    };

    // The impact description of a voxel type: its block type's, or for an ore block (flag bit 3) the one of the ore
    // type that the theme's ore definitions map the voxel type to; none for ore type 255 or no mapping.
    const ImpactDescriptionGenericResourceHandle* findBlockImpactDescription( const ServerBlockTypes* pBlockTypes,
                                                                              const ServerOreTypes* pOreTypes,
                                                                              const ServerIslandTheme* pTheme,
                                                                              uint8_t voxelType );
}  // namespace quor
