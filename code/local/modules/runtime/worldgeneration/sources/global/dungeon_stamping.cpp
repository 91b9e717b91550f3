/*
 * Writes placed dungeon chambers into the voxel world. stampDungeonChamber acquires a chamber's
 * loaded contents from a DungeonChamberStore and checks that its arrays cover the chamber's box.
 * It then walks every box entry in x, y, z order to clear and place voxels and set fluid cells,
 * and turns the chamber's props into GeneratedEntity records. It releases the contents on every
 * path after a successful acquire. removeBlockingEntitiesInChamber walks the same entries to
 * destroy world-blocking entities in the way, and spawnDungeonDoor adds turned door records.
 * ResourceSystemChamberStore keeps acquired chambers in fixed slots so each release can find the
 * resource holder to give back.
 */
#include "worldgeneration/sources/global/dungeon_stamping.h"

#include "base/sources/global/trace.h"
#include "entity/sources/global/entity_template.h"
#include "entity/sources/global/player_count.h"
#include "math/sources/global/matrix.h"
#include "math/sources/global/rotation.h"
#include "resource/sources/global/resource_system.h"
#include "vx_fluid/sources/global/voxel_fluid.h"
#include "world_blocking/sources/global/world_blocking.h"
#include "vx_world/sources/global/chunk_storage.h"
#include "vx_world/sources/global/dungeon_chamber.h"
#include "vx_world/sources/global/voxel_placement.h"

#include <algorithm>
#include <cmath>

namespace quor
{
    namespace
    {
        // The largest finite float as min and its negative as max make an inverted box, so the
        // first std::min/std::max in stamping takes the first written voxel directly.
        constexpr float EmptyBoxMin = 3.4028235e38f;
        constexpr float EmptyBoxMax = -3.4028235e38f;

        // Called whenever a chamber lookup fails or yields no record; the contents are never
        // loaded here.
        void traceNotPreloaded()
        {
            traceError( "-----------------------------------------------------\n" );
            traceError( "Error Dungeon needs to be preloaded\n" );
            traceError( "-----------------------------------------------------\n" );
        }

        // Only traces a failed release; the caller has nothing to undo, so the error is not passed
        // on.
        void releaseChamberReference( DungeonChamberStore* pStore, const DungeonChamber* pContents )
        {
            const ErrorId error = pStore->releaseChamber( pContents );
            if( error != ErrorId_Ok )
            {
                traceError( "[worldgeneration] Could not unlock chamber! error='%s'\n", getErrorText( error ) );
            }
        }

        // A resource whose arrays are shorter than the chamber's box would be read past its end.
        bool holdsWholeBox( const DungeonChamber& contents, const PlacedDungeonChamber& chamber, uint64_t* pCount )
        {
            // The range test also rejects NaN sizes, because every comparison with NaN is false;
            // it runs before the casts in forEachChamberEntry rely on the sizes.
            const float sx = chamber.size.x;
            const float sy = chamber.size.y;
            const float sz = chamber.size.z;
            if( !( sx >= 0.0f && sy >= 0.0f && sz >= 0.0f && sx <= 1024.0f && sy <= 1024.0f && sz <= 1024.0f ) )
            {
                return false;
            }
            // Fractional sizes round up per axis, e.g. 2.5 x 3 x 4 gives 3 * 3 * 4 = 36 entries;
            // forEachChamberEntry visits the same count.
            const uint64_t count = uint64_t( std::ceil( sx ) ) * uint64_t( std::ceil( sy ) ) * uint64_t( std::ceil( sz ) );
            *pCount = count;
            // Both arrays are indexed by the same entry, so both must be long enough; an empty box
            // needs no data pointers.
            return contents.voxels.count >= count && contents.fluidVolumes.count >= count &&
                   ( count == 0u || ( contents.voxels.pData != nullptr && contents.fluidVolumes.pData != nullptr ) );
        }

        // Every entry of the chamber's contents with its box coordinates, x outermost, then y, then z.
        template< typename Visit >
        void forEachChamberEntry( const PlacedDungeonChamber& chamber, Visit visit )
        {
            // These ceilings match holdsWholeBox, so entry equals (x * sizeY + y) * sizeZ + z and
            // stays below the checked count.
            const uint32_t sizeX = uint32_t( std::ceil( chamber.size.x ) );
            const uint32_t sizeY = uint32_t( std::ceil( chamber.size.y ) );
            const uint32_t sizeZ = uint32_t( std::ceil( chamber.size.z ) );
            uint64_t entry = 0u;
            for( uint32_t x = 0u; x < sizeX; ++x )
            {
                for( uint32_t y = 0u; y < sizeY; ++y )
                {
                    for( uint32_t z = 0u; z < sizeZ; ++z, ++entry )
                    {
                        visit( x, y, z, entry );
                    }
                }
            }
        }

        // Adds the fluid level to the cell unless it is blocked; marks its blob when the byte changes.
        void writeFluidLevel( VoxelFluid* pFluid, const Vector3& voxel, float level )
        {
            // The caller has already checked that the voxel lies in the grid, so the truncating
            // casts address a real cell.
            const uint32_t x = uint32_t( voxel.x );
            const uint32_t y = uint32_t( voxel.y );
            const uint32_t z = uint32_t( voxel.z );
            uint8_t* pCell = pFluid->getCell( x, y, z );
            // The level is clamped to [0, 1] and scaled to 0..127, rounding up: 0.5 gives
            // ceil(63.5) = 64, and any level above zero writes at least 1.
            const uint8_t value = uint8_t( std::ceil( std::clamp( level, 0.0f, 1.0f ) * 127.0f ) );
            // The blob is marked only on a real change, so rewriting the same value costs nothing
            // downstream.
            if( value != *pCell )
            {
                *pCell = value;
                pFluid->markBlobDirty( pCell );
            }
        }

        bool isInIsland( const Vector3& voxel )
        {
            // A half-open cube from 0 to 1024 on every axis; negative or far voxels are skipped
            // rather than cast to unsigned.
            return voxel.x >= 0.0f && voxel.y >= 0.0f && voxel.z >= 0.0f && voxel.x < 1024.0f && voxel.y < 1024.0f &&
                   voxel.z < 1024.0f;
        }

        bool isDeadEndOnly( const EntityTemplate* pTemplate )
        {
            const ds::DynamicArray< ComponentDeclaration >& components = pTemplate->components;
            // A template without components, or with a null array, counts as not dead-end-only.
            for( uint32_t i = 0u; components.pData != nullptr && i < components.count; ++i )
            {
                const ComponentDeclaration& component = components.pData[ i ];
                // The init data is read through SpawnerInitDataView only when the component's
                // signature matches the spawner's, so other component data is never reinterpreted.
                if( component.initDataTypeSignatureCrc == SpawnerInitDataSignatureCrc && component.pInitData != nullptr &&
                    static_cast< const SpawnerInitDataView* >( component.pInitData )->onlySpawnInDungeonDeadEndRoom )
                {
                    return true;
                }
            }
            return false;
        }

        // Snaps a position to the middle of its voxel's floor; false (with the trace) off the voxel grid.
        bool snapToVoxel( Vector3* pPosition, VoxelIndex* pIndex, uint32_t templateCrc )
        {
            const Vector3 original = *pPosition;
            // The original position is tested first, so a point off the grid is reported at the
            // coordinates the caller gave.
            if( encodeVoxelMortonIndex( *pPosition ) != InvalidVoxelIndex )
            {
                // x and z move to the voxel's centre and y to its floor, e.g. (3.7, 5.2, 8.1)
                // becomes (3.5, 5, 8.5).
                pPosition->x = std::floor( pPosition->x ) + 0.5f;
                pPosition->y = std::floor( pPosition->y );
                pPosition->z = std::floor( pPosition->z ) + 0.5f;
                *pIndex = encodeVoxelMortonIndex( *pPosition );
                if( *pIndex != InvalidVoxelIndex )
                {
                    return true;
                }
            }
            traceError( "[worldgeneration] Couldn't snap prop TemplateCRC 0x%8x to grid at position( %.2f, %.2f, %.2f ).\n",
                        templateCrc, original.x, original.y, original.z );
            return false;
        }

        // The caller must have checked count against capacity; the slot is reset to defaults so
        // nothing from an earlier use remains.
        GeneratedEntity* appendEntity( GeneratedEntityList* pEntities, uint32_t templateCrc, VoxelIndex index,
                                       const Vector3& position, const Quaternion& orientation,
                                       const EntityCreationParameterConfig* pConfig )
        {
            GeneratedEntity& entity = pEntities->pEntries[ pEntities->count++ ];
            entity = GeneratedEntity{};
            entity.templateCRC = templateCrc;
            entity.voxelIndex = index;
            CreationParameter::setVector3( &entity.creationParameter, CreationParameterField_Position, position, pConfig );
            CreationParameter::setQuaternion( &entity.creationParameter, CreationParameterField_Orientation, orientation,
                                              pConfig );
            return &entity;
        }
    }  // namespace

    void pourRainWater( VoxelFluid* pFluid, const Vector3& voxel, float waterLevel )
    {
        // A missing fluid grid, a voxel outside the island cube or outside the grid leaves the
        // cell untouched.
        if( pFluid == nullptr || !isInIsland( voxel ) ||
            !pFluid->contains( uint32_t( voxel.x ), uint32_t( voxel.y ), uint32_t( voxel.z ) ) )
        {
            return;
        }
        const uint8_t cell = *pFluid->getCell( uint32_t( voxel.x ), uint32_t( voxel.y ), uint32_t( voxel.z ) );
        if( isFluidCapable( cell ) )
        {
            // The rain depth is capped at one voxel and added to what the cell holds, e.g. water
            // level 10.3 over voxel y 10 on an empty cell gives 0.3, written as 39.
            writeFluidLevel( pFluid, voxel, std::min( waterLevel - voxel.y, 1.0f ) + float( cell ) / 127.0f );
        }
    }

    Result< const DungeonChamber* > ResourceSystemChamberStore::acquireChamber( const ResourceReference& reference )
    {
        // Without a resource system no chamber is loaded: the chamber is stamped without its voxels.
        if( m_pSystem == nullptr )
        {
            return Result< const DungeonChamber* >::failure( ErrorId_NotFound );
        }
        // The resource system is only searched for an already loaded resource, never asked to load
        // one.
        const Result< void* > found = ResourceSystem::findLoadedResource( m_pSystem, reference );
        if( !found.isOk() )
        {
            return Result< const DungeonChamber* >::failure( found.error );
        }
        // found.value is the resource's holder, which stores a pointer to the chamber record; a
        // null holder gives a null record.
        const DungeonChamber* pChamber =
            found.value != nullptr ? *static_cast< const DungeonChamber* const* >( found.value ) : nullptr;
        // The first free slot takes the pair, so the later release can map the handed-out record
        // back to its holder.
        for( Held& held : m_held )
        {
            if( held.pResource == nullptr && pChamber != nullptr )
            {
                held = Held{ pChamber, found.value };
                return Result< const DungeonChamber* >::success( pChamber );
            }
        }
        // No record, or no room to remember it: the reference is given back at once.
        ResourceSystem::releaseResourceReference( m_pSystem, found.value );
        // A null record reports ResourceNotFound; a record with all eight slots taken reports
        // OutOfMemory, and the caller gets no chamber.
        return Result< const DungeonChamber* >::failure( pChamber == nullptr ? ErrorId_ResourceNotFound
                                                                             : ErrorId_OutOfMemory );
    }

    ErrorId ResourceSystemChamberStore::releaseChamber( const DungeonChamber* pChamber )
    {
        if( m_pSystem == nullptr )
        {
            return ErrorId_NotFound;
        }
        // Slots are matched by the record pointer; the slot is cleared before the holder is
        // released, so a failed release still frees the slot.
        for( Held& held : m_held )
        {
            if( held.pResource != nullptr && held.pChamber == pChamber )
            {
                void* pResource = held.pResource;
                held = Held{};
                return ResourceSystem::releaseResourceReference( m_pSystem, pResource );
            }
        }
        // A record that was never acquired through this store, or already released, is reported as
        // not found.
        return ErrorId_NotFound;
    }

    AxisAlignedBox makeEmptyVoxelBox()
    {
        return AxisAlignedBox{ Vector3{ EmptyBoxMin, EmptyBoxMin, EmptyBoxMin, 0.0f },
                               Vector3{ EmptyBoxMax, EmptyBoxMax, EmptyBoxMax, 0.0f } };
    }

    Vector3 computeChamberVoxel( const PlacedDungeonChamber& chamber, uint32_t x, uint32_t y, uint32_t z )
    {
        // The box index is centred on the chamber and offset to the voxel's middle: for size.x 4,
        // x = 0 gives -1.5 and x = 3 gives 1.5.
        const Vector3 local{ float( x ) - chamber.size.x / 2.0f + 0.5f, float( y ) - chamber.size.y / 2.0f + 0.5f,
                             float( z ) - chamber.size.z / 2.0f + 0.5f, 0.0f };
        Vector3 world;
        transformPoint( world, chamber.transform, local );
        // Flooring the transformed centre picks the world voxel, so a turned chamber still lands
        // each entry on whole voxels.
        return Vector3{ std::floor( world.x ), std::floor( world.y ), std::floor( world.z ), 0.0f };
    }

    Matrix43 composeChamberFrame( const Matrix43& local, const Matrix43& chamberTransform )
    {
        Matrix43 world;
        for( int k = 0; k < 3; ++k )
        {
            // The first three rows are directions and take only the chamber's rotation; the fourth
            // is a point and also takes its translation.
            transformDirection( world.rows[ k ], chamberTransform, local.rows[ k ] );
        }
        transformPoint( world.rows[ 3 ], chamberTransform, local.rows[ 3 ] );
        return world;
    }

    DungeonStampResult stampDungeonChamber( GeneratedEntityList* pEntities, const TerrainContext& terrain,
                                            VoxelFluid* pFluid, DungeonChamberStore* pStore,
                                            const PlacedDungeonChamber& chamber, const DungeonStampInput& input )
    {
        DungeonStampResult result = { ErrorId_Ok, makeEmptyVoxelBox() };
        const Result< const DungeonChamber* > found = pStore->acquireChamber( chamber.chamberReference );
        // A successful lookup that still yields no record is reported as ResourceNotFound rather
        // than Ok.
        if( !found.isOk() || found.value == nullptr )
        {
            traceNotPreloaded();
            result.status = found.isOk() ? ErrorId_ResourceNotFound : found.error;
            return result;
        }
        const DungeonChamber& contents = *found.value;
        uint64_t voxelCount = 0u;
        if( !holdsWholeBox( contents, chamber, &voxelCount ) )
        {
            traceError( "[worldgeneration] Chamber 0x%08x holds fewer voxels than its box.\n",
                        chamber.chamberReference.resourceId );
            releaseChamberReference( pStore, found.value );
            result.status = ErrorId_CorruptData;
            return result;
        }
        // Only an entrance is tested against the rain volume, and with no rain volume no chamber
        // gets rain water.
        const bool rainReaches = chamber.isEntrance != 0u && input.pRain != nullptr &&
                                 input.pRain->intersectsRainVolume( chamber, input.waterLevel );
        forEachChamberEntry( chamber, [ & ]( uint32_t x, uint32_t y, uint32_t z, uint64_t entry ) {
            const uint8_t value = contents.voxels.pData[ entry ];
            // Keep-terrain voxels of a chamber that is not integrated are skipped entirely: no
            // voxel, no fluid and no part of the result box.
            if( value == DungeonKeepTerrainVoxel && chamber.integrate == 0u )
            {
                return;
            }
            const Vector3 voxel = computeChamberVoxel( chamber, x, y, z );
            // The box grows before the grid checks, so it also spans voxels that lie outside the
            // island.
            result.voxelBox.min.x = std::min( result.voxelBox.min.x, voxel.x );
            result.voxelBox.min.y = std::min( result.voxelBox.min.y, voxel.y );
            result.voxelBox.min.z = std::min( result.voxelBox.min.z, voxel.z );
            result.voxelBox.max.x = std::max( result.voxelBox.max.x, voxel.x );
            result.voxelBox.max.y = std::max( result.voxelBox.max.y, voxel.y );
            result.voxelBox.max.z = std::max( result.voxelBox.max.z, voxel.z );
            const VoxelIndex index = encodeVoxelMortonIndex( voxel );
            const bool inIsland = index != InvalidVoxelIndex && isInIsland( voxel );
            // An existing solid voxel in a loaded chunk is cleared before the chamber's value is
            // placed over it.
            if( inIsland && terrain.pChunks->findChunk( getChunkIndex( index ) ) != nullptr &&
                terrain.pChunks->getVoxel( index ) != 0u )
            {
                worldgeneration::clearVoxel( terrain.edit, index, input.updateIslandAnalysis );
            }
            placeGeneratedBlock( terrain.edit, value, index, input.updateIslandAnalysis );
            if( pFluid == nullptr || !inIsland ||
                !pFluid->contains( uint32_t( voxel.x ), uint32_t( voxel.y ), uint32_t( voxel.z ) ) )
            {
                return;
            }
            const uint8_t cell = *pFluid->getCell( uint32_t( voxel.x ), uint32_t( voxel.y ), uint32_t( voxel.z ) );
            if( !isFluidCapable( cell ) )
            {
                return;
            }
            // Only an integrated chamber gets here with a keep-terrain voxel; its fluid cell
            // receives rain instead of the chamber's volume.
            if( value == DungeonKeepTerrainVoxel )
            {
                if( rainReaches )
                {
                    pourRainWater( pFluid, voxel, input.waterLevel );
                }
                return;
            }
            writeFluidLevel( pFluid, voxel, contents.fluidVolumes.pData[ entry ] );
        } );
        // The test fails only for the untouched empty box; otherwise max moves one past the last
        // voxel, e.g. voxels 4 to 6 on x give 4 to 7.
        if( result.voxelBox.min.x <= result.voxelBox.max.x )
        {
            result.voxelBox.max.x += 1.0f;
            result.voxelBox.max.y += 1.0f;
            result.voxelBox.max.z += 1.0f;
        }

        for( uint32_t p = 0u; contents.props.pData != nullptr && p < contents.props.count; ++p )
        {
            const DungeonProp& prop = contents.props.pData[ p ];
            const EntityTemplate* pTemplate =
                input.pTemplates != nullptr ? input.pTemplates->getTemplateData( prop.templateCRC ) : nullptr;
            // Props that may only spawn in dead-end rooms are dropped from every other chamber.
            if( chamber.isDeadEnd == 0u && pTemplate != nullptr && isDeadEndOnly( pTemplate ) )
            {
                continue;
            }
            const Matrix43 frame = composeChamberFrame( prop.localTransform, chamber.transform );
            Vector3 position = frame.rows[ 3 ];
            VoxelIndex index = InvalidVoxelIndex;
            // A prop whose position lies off the voxel grid is skipped after the trace inside
            // snapToVoxel.
            if( !snapToVoxel( &position, &index, prop.templateCRC ) )
            {
                continue;
            }
            Quaternion orientation;
            createQuaternionFromMatrix( orientation, frame );
            if( pTemplate == nullptr )
            {
                traceError( "[worldgeneration] Invalid Prop TemplateCRC 0x%8x.\n", prop.templateCRC );
                continue;
            }
            // A full entity list drops the prop without a trace and without its blocking shape.
            if( pEntities->count >= pEntities->capacity )
            {
                continue;
            }
            if( input.stampBlockingShapes != 0u )
            {
                stampTemplateBlockingShapes( terrain, pTemplate, position, orientation, input.updateIslandAnalysis );
            }
            GeneratedEntity* pEntity = appendEntity( pEntities, prop.templateCRC, index, position, orientation,
                                                     input.pCreationParameterConfig );
            // Each prop record also carries the island level, which door records do not get.
            CreationParameter::setFloat( &pEntity->creationParameter, CreationParameterField_IslandLevel,
                                         input.islandLevel, input.pCreationParameterConfig );
        }
        // The chamber is released only after the props are read, because contents points into the
        // loaded resource.
        releaseChamberReference( pStore, found.value );
        return result;
    }

    void removeBlockingEntitiesInChamber( DungeonEntityDestroyer* pSpawner, DungeonChamberStore* pStore,
                                          const PlacedDungeonChamber& chamber, const WorldBlockingComponents& blocking )
    {
        const Result< const DungeonChamber* > found = pStore->acquireChamber( chamber.chamberReference );
        if( !found.isOk() || found.value == nullptr )
        {
            traceNotPreloaded();
            return;
        }
        const DungeonChamber& contents = *found.value;
        uint64_t voxelCount = 0u;
        // Contents that do not cover the box destroy nothing but are still released below.
        if( holdsWholeBox( contents, chamber, &voxelCount ) )
        {
            // An entity covering many voxels is destroyed once; the destroy may only take effect later.
            constexpr uint32_t RememberedCount = 64u;
            // Only the first 64 distinct entities are remembered; within them, an entity covering
            // several voxels is destroyed once.
            EntityId destroyed[ RememberedCount ];
            uint32_t destroyedCount = 0u;
            forEachChamberEntry( chamber, [ & ]( uint32_t x, uint32_t y, uint32_t z, uint64_t entry ) {
                // Keep-terrain voxels are skipped whatever the integrate flag, unlike stamping,
                // which writes them for integrated chambers.
                if( contents.voxels.pData[ entry ] == DungeonKeepTerrainVoxel )
                {
                    return;
                }
                const Vector3 voxel = computeChamberVoxel( chamber, x, y, z );
                if( !isInIsland( voxel ) )
                {
                    return;
                }
                const EntityId entity = findBlockingEntityAtBlockIndex( blocking, encodeVoxelMortonIndex( voxel ) );
                if( entity == InvalidEntityId ||
                    std::find( destroyed, destroyed + destroyedCount, entity ) != destroyed + destroyedCount )
                {
                    return;
                }
                pSpawner->destroyEntity( entity, 0u );
                if( destroyedCount < RememberedCount )
                {
                    destroyed[ destroyedCount++ ] = entity;
                }
            } );
        }
        releaseChamberReference( pStore, found.value );
    }

    void markChunkAtEntityChanged( IslandSaveTracker* pTracker, EntityId entityId )
    {
        // Entity ids below the player count, capped at MaxPlayerCount, are player slots and mark
        // only that slot.
        if( entityId < std::min( pTracker->playerCount, MaxPlayerCount ) )
        {
            pTracker->playerChanged[ entityId ] = true;
            return;
        }
        Vector3 position{};
        // With no saved-entity view, no saved position or no chunk table, nothing is marked.
        if( pTracker->pEntities == nullptr || !pTracker->pEntities->findSavedEntityPosition( entityId, &position ) ||
            pTracker->pChunks == nullptr )
        {
            return;
        }
        const VoxelIndex index = encodeVoxelMortonIndex( position );
        if( index == InvalidVoxelIndex )
        {
            return;
        }
        // Creates the chunk inside the island when the pool has room; outside the box it traces and marks nothing.
        ChunkRecord* pRecord = pTracker->pChunks->getOrCreateChunk( getChunkIndex( index ) );
        if( pRecord != nullptr )
        {
            pRecord->dirty = true;
        }
    }

    void spawnDungeonDoor( GeneratedEntityList* pEntities, const TerrainContext& terrain, const EntityTemplate* pTemplate,
                           uint32_t templateCrc, const Matrix43& chamberTransform, const Matrix43& doorLocalTransform,
                           const EntityCreationParameterConfig* pCreationParameterConfig, uint8_t updateIslandAnalysis )
    {
        Matrix43 frame = composeChamberFrame( doorLocalTransform, chamberTransform );
        // The door entity faces back into the chamber it was built from.
        Matrix33 halfTurn;
        // A rotation of pi about the world y axis is applied to the three direction rows, leaving
        // the position row as it is.
        createRotationAroundAxis( halfTurn, Vector3{ 0.0f, 1.0f, 0.0f, 0.0f }, Pi );
        for( int k = 0; k < 3; ++k )
        {
            const Vector3 row = frame.rows[ k ];
            transformDirection( frame.rows[ k ], halfTurn, row );
        }
        const Vector3& r0 = frame.rows[ 0 ];
        const Vector3& r1 = frame.rows[ 1 ];
        const Vector3& p = frame.rows[ 3 ];
        // The door moves two units against the turned frame's y row and half a unit along its x
        // row; with an unturned upright frame that is two voxels below the door point.
        Vector3 position{ p.x - 2.0f * r1.x + 0.5f * r0.x, p.y - 2.0f * r1.y + 0.5f * r0.y,
                          p.z - 2.0f * r1.z + 0.5f * r0.z, 0.0f };
        VoxelIndex index = InvalidVoxelIndex;
        if( !snapToVoxel( &position, &index, templateCrc ) )
        {
            return;
        }
        Quaternion orientation;
        createQuaternionFromMatrix( orientation, frame );
        // Without a template the door still gets its record, only without a blocking shape.
        if( pTemplate != nullptr )
        {
            stampTemplateBlockingShapes( terrain, pTemplate, position, orientation, updateIslandAnalysis );
        }
        // The list is sized for the generator's run; a door beyond it is dropped rather than written past the end.
        if( pEntities->count >= pEntities->capacity )
        {
            traceWarning( "[worldgeneration] Entity list full: door TemplateCRC 0x%8x dropped.\n", templateCrc );
            return;
        }
        // Door records get position and orientation only, with no island level.
        appendEntity( pEntities, templateCrc, index, position, orientation, pCreationParameterConfig );
    }
}  // namespace quor
