#pragma once

// What must survive an island being unloaded besides its voxels, fluids and entities: how it was generated, where
// players spawn, when it was last saved, what players discovered, its non-player characters for the map, the
// latecomer dungeons injected into it and a quest buffer. One "ILHD" blob in the universe's container.

#include "dataschema/sources/global/reflection_declaration.h"
#include "math/sources/global/math_types.h"
#include "savedata/sources/global/savedata_types.h"
#include "vx_world/sources/global/island_reference.h"
#include "vx_world/sources/global/island_size.h"
#include "vx_world/sources/global/loca_string.h"
#include "vx_world/sources/global/save_time.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    struct SaveDataContainerLock;
    struct SaveDataLoadState;

    enum IslandDiscoveryConfig : int32_t
    {
        IslandDiscoveryConfig_MaxEnemies = 5,
        IslandDiscoveryConfig_MaxOres = 4,
        IslandDiscoveryConfig_MaxEntities = 8,
        IslandDiscoveryConfig_MaxNPCs = 64,
    };

    enum IslandClusterConfig : int32_t
    {
        IslandClusterConfig_MaxLatecomerDungeonsPerIsland = 32,
    };

    struct DiscoveryState
    {
        uint32_t loca_tag_id;
    };

    // A discovery state with the enemy's element; flat, so that the header keeps a standard layout.
    struct EnemyDiscoveryState
    {
        uint32_t loca_tag_id;
        uint32_t elementTypeCRC;
    };

    struct NPCMapInfo
    {
        LocaString name;
        bool canRelocate;
        bool hasShop;
        bool isDiscovered;
        bool isValid;
    };

    constexpr uint32_t QuestSaveDataBufferSize = 8192u;

    struct QuestSaveDataBuffer
    {
        uint8_t buffer[ QuestSaveDataBufferSize ];
        uint32_t size;
    };

    struct alignas( 16 ) IslandHeaderData
    {
        static constexpr uint32_t SignatureCrc = 0x65ce3173u;

        uint32_t generationVersion;
        uint64_t seed;
        uint32_t themeCRC;
        IslandSize islandSize;
        Vector3 playerSpawnPosition;  // (-1, -1, -1) when not set
        Quaternion playerSpawnOrientation;
        SaveTime lastSaveTime;
        EnemyDiscoveryState enemyDiscoveryStates[ IslandDiscoveryConfig_MaxEnemies ];
        DiscoveryState entityDiscoveryStates[ IslandDiscoveryConfig_MaxEntities ];
        DiscoveryState oreDiscoveryStates[ IslandDiscoveryConfig_MaxOres ];
        NPCMapInfo npcMapInfo[ IslandDiscoveryConfig_MaxNPCs ];
        uint32_t injectedLatecomerDungeonIds[ IslandClusterConfig_MaxLatecomerDungeonsPerIsland ];  // 0: free
        QuestSaveDataBuffer questSaveData;

        // The first free slot takes it; with all 32 in use it is dropped.
        void addInjectedDungeonId( uint32_t dungeonId );
        bool hasInjectedDungeonId( uint32_t dungeonId ) const;
    };
    static_assert( sizeof( IslandHeaderData ) == 9024u && alignof( IslandHeaderData ) == 16u );
    static_assert( offsetof( IslandHeaderData, seed ) == 8u && offsetof( IslandHeaderData, themeCRC ) == 16u &&
                   offsetof( IslandHeaderData, islandSize ) == 20u &&
                   offsetof( IslandHeaderData, playerSpawnPosition ) == 32u &&
                   offsetof( IslandHeaderData, playerSpawnOrientation ) == 48u &&
                   offsetof( IslandHeaderData, lastSaveTime ) == 64u &&
                   offsetof( IslandHeaderData, enemyDiscoveryStates ) == 92u &&
                   offsetof( IslandHeaderData, entityDiscoveryStates ) == 132u &&
                   offsetof( IslandHeaderData, oreDiscoveryStates ) == 164u &&
                   offsetof( IslandHeaderData, npcMapInfo ) == 180u &&
                   offsetof( IslandHeaderData, injectedLatecomerDungeonIds ) == 692u &&
                   offsetof( IslandHeaderData, questSaveData ) == 820u );

    // Island ticks (1/30 s) between two time-driven header writes: ten minutes.
    constexpr uint32_t IslandHeaderSaveIntervalTicks = 18000u;
    // The save time of a forced save: every changed piece is written at once.
    constexpr uint32_t ForcedSaveTime = 0xffffffffu;

    struct IslandHeader : IslandHeaderData
    {
        IslandReference islandReference;  // all 0xff when none
        uint32_t lastHeaderSaveTick;      // island tick of the last time-driven header write

        // Empties the header; generationVersion and questSaveData stay.
        void reset();
        // Resets and reads the blob of the reference. A missing blob leaves the reset header (true). A blob whose
        // island size leaves the voxel space is refused (traced): the header is reset, its version and quest data
        // emptied too, and the answer is false.
        bool load( SaveDataContainerLock* pLock, IslandReference reference );
        // The reading part of load over an open document: the reset header (reference kept) and the members found;
        // false, with the header reset and its version and quest data emptied, when the document's values cannot
        // be used.
        bool readDocument( SaveDataLoadState* pState );
        // The write step of an island save: a forced save (now ForcedSaveTime) or one more than 18,000 ticks after
        // the last time-driven write stores the blob; the quest size is stored as 0. True when the blob was written.
        bool writeHeaderBlob( SaveDataContainerLock* pLock, uint32_t now );
        // The writer the server does not call: refuses under DisableSavingWorld, answers true without writing
        // inside the interval, otherwise calls the callback and writes.
        using WriteCallback = void ( * )( void* pUserData, SaveDataContainerLock* pLock, const uint32_t* pSettings,
                                          uint32_t now );
        bool writeBlob( SaveDataContainerLock* pLock, const uint32_t* pSettings, uint32_t now,
                        WriteCallback callback, void* pUserData );
        // Whole seconds from lastSaveTime to the given local calendar time; 0 when either is not a valid time.
        uint64_t getPassedSecondsSinceLastSave( const SaveTime& now ) const;
        uint64_t getPassedSecondsSinceLastSave() const;
    };

    // Indexed by the reference read big-endian.
    SaveBlobId makeIslandHeaderBlobId( IslandReference reference );
    bool hasIslandHeaderBlob( SaveDataContainerLock* pLock, IslandReference reference );
    // The tag "ILHD" as a number.
    uint32_t getIslandHeaderBlobTag();

    // Registers the module's reflected types by name (for lookups of types no linked code names).
    bool registerVxWorldReflectionTypes();
}  // namespace quor

namespace quor
{
    QUOR_REFLECT_STRUCT( DiscoveryState, QUOR_MEMBER( loca_tag_id ) );
    QUOR_REFLECT_STRUCT( EnemyDiscoveryState, QUOR_MEMBER( loca_tag_id ), QUOR_MEMBER( elementTypeCRC ) );
    QUOR_REFLECT_STRUCT( NPCMapInfo, QUOR_MEMBER( name ), QUOR_MEMBER( canRelocate ), QUOR_MEMBER( hasShop ),
                         QUOR_MEMBER( isDiscovered ), QUOR_MEMBER( isValid ) );
    QUOR_REFLECT_STRUCT( QuestSaveDataBuffer, QUOR_MEMBER( buffer ), QUOR_MEMBER( size ) );
    QUOR_REFLECT_STRUCT_WITH( IslandHeaderData, QUOR_STRUCT_OPTIONS( .signatureCrc = IslandHeaderData::SignatureCrc ),
                              QUOR_MEMBER( generationVersion ), QUOR_MEMBER( seed ), QUOR_MEMBER( themeCRC ),
                              QUOR_MEMBER( islandSize ), QUOR_MEMBER( playerSpawnPosition ),
                              QUOR_MEMBER( playerSpawnOrientation ), QUOR_MEMBER( lastSaveTime ),
                              QUOR_MEMBER( enemyDiscoveryStates ), QUOR_MEMBER( entityDiscoveryStates ),
                              QUOR_MEMBER( oreDiscoveryStates ), QUOR_MEMBER( npcMapInfo ),
                              QUOR_MEMBER( injectedLatecomerDungeonIds ), QUOR_MEMBER( questSaveData ) );
}  // namespace quor
