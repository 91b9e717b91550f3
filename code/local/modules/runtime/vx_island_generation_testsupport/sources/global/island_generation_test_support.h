/*
 * FakeWorldGenerator stands in for IslandWorldGenerator in tests: the test sets its public fields
 * before a run and reads them back afterwards. generateIslandWorld numbers each call from one and
 * records the seed and level. It writes one voxel plus the header's seed and theme CRC, then fills
 * the entity work buffer. It may park between the pEntered and pRelease events, and it fails while
 * the call number is at most failuresFirst. The other overrides only record their arguments: the
 * lerp factor, each injected dungeon and its context, and each refreshed chunk together with
 * whether the world was busy.
 */
#pragma once

// A deterministic stand-in for the world generator: it writes a known voxel and entity, answers as the test says,
// and records what it was asked.

#include "base/sources/global/native_thread.h"
#include "vx_world_sync/sources/global/chunk_sync.h"
#include "vx_island_generation/sources/global/island_generation_run.h"
#include "vx_island_generation/sources/global/island_world_generator.h"
#include "vx_world/sources/global/chunk_entities.h"
#include "vx_world/sources/global/dungeon_definition.h"
#include "vx_world/sources/global/island_load_save.h"
#include "vx_world/sources/global/island_theme_loader.h"
#include "vx_world/sources/global/world_event_island_actions.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

namespace quor::test
{
    class FakeWorldGenerator final : public IslandWorldGenerator
    {
      public:
        bool generateIslandWorld( const IslandWorldGenerationRequest& request ) override
        {
            // The atomic increment gives each concurrent generation its own number; with
            // failuresFirst at 2, calls 1 and 2 fail and call 3 succeeds.
            const uint32_t call = ++calls;
            // Left unguarded on purpose: the run must keep concurrent generations apart.
            ++sharedTableWrites;
            seeds.push_back( request.seed );
            lastLevel = request.islandLevel;
            const VoxelIndex index = encodeVoxelMortonIndexInteger( 1u, 1u, 1u );
            ChunkRecord* pRecord = request.pWorld->chunks.getOrCreateChunk( getChunkIndex( index ) );
            if( pRecord != nullptr )
            {
                // The byte marks the run: the first call writes 11 and the second writes 12, so a
                // test can tell which generation a world came from; after call 245 the byte wraps.
                pRecord->voxels[ getVoxelOffsetInChunk( index ) ] = uint8_t( 10u + call );
                pRecord->getChecksum();
            }
            request.pWorld->pHeader->seed = 0x5eedu;
            // Like the real generator, the island names the theme it was made with.
            const IslandThemeLoader* pLoader =
                request.pSetup != nullptr ? request.pSetup->services.pThemeLoader : nullptr;
            // The theme CRC is 0 when the request has no setup or the setup has no theme loader.
            request.pWorld->pHeader->themeCRC = pLoader != nullptr ? pLoader->themeCrc : 0u;
            if( !placed.empty() )
            {
                for( const ChunkEntityEntry& entry : placed )
                {
                    // Placed entries beyond the buffer's capacity are dropped without notice.
                    if( request.pWorkBuffer->count < request.pWorkBuffer->capacity )
                    {
                        request.pWorkBuffer->pEntries[ request.pWorkBuffer->count++ ] = entry;
                    }
                }
            }
            else if( request.pWorkBuffer->capacity != 0u )
            {
                ChunkEntityEntry& entry = request.pWorkBuffer->pEntries[ request.pWorkBuffer->count++ ];
                entry = ChunkEntityEntry{};
                entry.templateCRC = 0xaaaa0000u + call;
                entry.voxelIndex = index;
            }
            if( pEntered != nullptr )
            {
                // This is signalled after the world and the buffer are written, so a test woken
                // here sees them filled while the call is still open.
                pEntered->signal();
            }
            if( pRelease != nullptr )
            {
                // A test that sets pRelease must signal it, or this call never returns.
                pRelease->waitForever();
            }
            // The message is written only for failing calls and only into a caller buffer with
            // room; snprintf cuts it to the capacity.
            if( call <= failuresFirst && request.pFailedStep != nullptr && request.failedStepCapacity != 0u )
            {
                snprintf( request.pFailedStep, request.failedStepCapacity, "the fake failed run %u", call );
            }
            return call > failuresFirst;
        }
        SubIslandConfig lerpSubIslandConfig( const SubIslandConfig& a, const SubIslandConfig& b, float t ) override
        {
            lerpT = t;
            SubIslandConfig result = a;
            // Only the area percentage is interpolated, and b's maximum count is taken as it is;
            // with a at 20, b at 60 and t at 0.25, the area is 30.
            result.subIslandCountMax = b.subIslandCountMax;
            result.subIslandCoveredAreaPercentage =
                a.subIslandCoveredAreaPercentage +
                ( b.subIslandCoveredAreaPercentage - a.subIslandCoveredAreaPercentage ) * t;
            return result;
        }
        bool injectDungeon( IslandDungeonInjectionContext* pContext, const LatecomerDungeonDefinition& dungeon ) override
        {
            // Every identifier is recorded, the failing one included, and the context is copied
            // before the outcome is known.
            injected.push_back( dungeon.identifier );
            injectLevel = pContext->islandLevel;
            lastContext = *pContext;
            if( dungeon.identifier == failingIdentifier )
            {
                return false;
            }
            // A changed area is reported only for a dungeon that succeeds.
            pContext->pChangedAreas->add( IslandChangedArea{ 0.0f, 0.0f, 0.0f, 40.0f, 10.0f, 10.0f } );
            return true;
        }
        void getOrCreateIslandChunk( ServerWorldSynchronizationState* pWorld, ChunkIndex index ) override
        {
            // The refresh runs while replication is held off.
            refreshedWhileBusy = refreshedWhileBusy && pWorld->isBusy();
            refreshed.push_back( index );
        }

        // The entities the island is made with; none: one of template 0xaaaa0000 + call at voxel (1, 1, 1).
        std::vector< ChunkEntityEntry > placed;
        std::atomic< uint32_t > calls{ 0u };
        uint64_t sharedTableWrites = 0u;
        uint32_t failuresFirst = 0u;
        std::vector< uint32_t > seeds;
        float lastLevel = -1.0f;
        float lerpT = -1.0f;
        Event* pEntered = nullptr;
        Event* pRelease = nullptr;
        std::vector< uint32_t > injected;
        uint32_t failingIdentifier = 0u;
        float injectLevel = -1.0f;
        IslandDungeonInjectionContext lastContext = {};  // of the last injectDungeon call
        std::vector< ChunkIndex > refreshed;
        bool refreshedWhileBusy = true;
    };
}  // namespace quor::test
