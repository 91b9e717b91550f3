#pragma once

// Writing placed chambers into an island: their voxels and fluid volumes go into the voxel world and the fluid grid,
// their props and connected doors become entity records for the caller to create. Chamber contents are only found
// among already loaded resources; stamping never loads one.

#include "base/sources/global/error.h"
#include "entity/sources/global/component_types.h"
#include "entity/sources/global/player_count.h"
#include "math/sources/global/math_types.h"
#include "worldgeneration/sources/global/dungeon_injection_island.h"
#include "worldgeneration/sources/global/dungeon_layout.h"
#include "worldgeneration/sources/global/prop_placement.h"

#include <cstdint>

namespace quor
{
    struct ChunkHandler;
    struct DungeonChamber;
    struct EntityTemplate;
    struct ResourceSystem;
    class VoxelFluid;

    // The loaded chamber contents: a found chamber holds a reference until it is released.
    class DungeonChamberStore
    {
      public:
        virtual Result< const DungeonChamber* > acquireChamber( const ResourceReference& reference ) = 0;
        virtual ErrorId releaseChamber( const DungeonChamber* pChamber ) = 0;

      protected:
        ~DungeonChamberStore() = default;
    };

    // The store over the resource system in which the island server keeps the loaded chambers.
    class ResourceSystemChamberStore final : public DungeonChamberStore
    {
      public:
        explicit ResourceSystemChamberStore( ResourceSystem* pSystem ) : m_pSystem( pSystem ) {}
        Result< const DungeonChamber* > acquireChamber( const ResourceReference& reference ) override;
        ErrorId releaseChamber( const DungeonChamber* pChamber ) override;

      private:
        // A loaded chamber is its resource's holder, which points to the record: what is handed out is the record,
        // what is released the holder. Stamping holds one chamber at a time; a few are kept for nested callers.
        struct Held
        {
            const DungeonChamber* pChamber;
            void* pResource;
        };
        static constexpr uint32_t HeldCapacity = 8u;

        ResourceSystem* m_pSystem;
        Held m_held[ HeldCapacity ] = {};
    };

    // Whether the rain water of the terrain pass reaches a chamber.
    class DungeonRainVolume
    {
      public:
        virtual bool intersectsRainVolume( const PlacedDungeonChamber& chamber, float waterLevel ) const = 0;

      protected:
        ~DungeonRainVolume() = default;
    };

    // The spawner configuration as dungeon building reads it (the dead-end-only flag).
    struct SpawnerInitDataView
    {
        uint32_t entityPoolId;
        bool onlySpawnInDungeonDeadEndRoom;
        uint32_t respawnOnGameplayEvent;
        bool isSaved;
    };
    static_assert( sizeof( SpawnerInitDataView ) == 16u && offsetof( SpawnerInitDataView, onlySpawnInDungeonDeadEndRoom ) == 4u &&
                   offsetof( SpawnerInitDataView, respawnOnGameplayEvent ) == 8u &&
                   offsetof( SpawnerInitDataView, isSaved ) == 12u );
    constexpr uint32_t SpawnerInitDataSignatureCrc = 0xa2e1d645u;

    // The chamber's voxel value that keeps the terrain unless the chamber is integrated.
    constexpr uint8_t DungeonKeepTerrainVoxel = 250u;

    struct DungeonStampInput
    {
        const PropTemplateLookup* pTemplates;
        const EntityCreationParameterConfig* pCreationParameterConfig;
        const DungeonRainVolume* pRain;  // none: the rain water reaches no chamber
        float waterLevel;
        float islandLevel;
        uint8_t updateIslandAnalysis;
        uint8_t stampBlockingShapes;
    };

    struct DungeonStampResult
    {
        ErrorId status;          // 0, or the error of the chamber lookup
        AxisAlignedBox voxelBox; // written voxels, max one past the last; empty: min 3.4028235e38, max -3.4028235e38
    };

    AxisAlignedBox makeEmptyVoxelBox();

    DungeonStampResult stampDungeonChamber( GeneratedEntityList* pEntities, const TerrainContext& terrain,
                                            VoxelFluid* pFluid, DungeonChamberStore* pStore,
                                            const PlacedDungeonChamber& chamber, const DungeonStampInput& input );

    // Adds the door's record (when the list has room) and writes its blocking shape.
    void spawnDungeonDoor( GeneratedEntityList* pEntities, const TerrainContext& terrain, const EntityTemplate* pTemplate,
                           uint32_t templateCrc, const Matrix43& chamberTransform, const Matrix43& doorLocalTransform,
                           const EntityCreationParameterConfig* pCreationParameterConfig, uint8_t updateIslandAnalysis );

    // Destroys every world-blocking entity whose shape covers a voxel the chamber will write (whatever its
    // integrate flag), before the chamber is written into a live island.
    void removeBlockingEntitiesInChamber( DungeonEntityDestroyer* pSpawner, DungeonChamberStore* pStore,
                                          const PlacedDungeonChamber& chamber, const WorldBlockingComponents& blocking );

    // The saved entities of a live island as the chunk marking reads them.
    class SavedEntityPositions
    {
      public:
        // The position of an entity that is alive and saved; false for any other.
        virtual bool findSavedEntityPosition( EntityId entityId, Vector3* pPosition ) const = 0;

      protected:
        ~SavedEntityPositions() = default;
    };

    // What a live island's save keeps track of: its player slots and the chunks whose entities changed.
    struct IslandSaveTracker
    {
        bool playerChanged[ MaxPlayerCount ];
        uint32_t playerCount;
        const SavedEntityPositions* pEntities;
        ChunkHandler* pChunks;  // none: no chunk table yet
    };

    // Marks what must be saved and sent again because the entity changed: its player slot, or the chunk under it
    // (created when it lies in the island and the pool has room).
    void markChunkAtEntityChanged( IslandSaveTracker* pTracker, EntityId entityId );

    // Rain water up to the water level into a voxel's fluid cell, on top of what it holds; blocked cells and voxels
    // off the grid are left alone.
    void pourRainWater( VoxelFluid* pFluid, const Vector3& voxel, float waterLevel );

    // Every voxel of the chamber's box in world voxels, x outermost; the visitor gets the world voxel and the index.
    Vector3 computeChamberVoxel( const PlacedDungeonChamber& chamber, uint32_t x, uint32_t y, uint32_t z );
    // The world frame of a local frame inside a chamber: local first, then the chamber's transform.
    Matrix43 composeChamberFrame( const Matrix43& local, const Matrix43& chamberTransform );
}  // namespace quor
