#pragma once

// What the world model's tests share: a real save-data system (the in-memory storage provider, worker passes run by
// the test) with handlers that come and go, and small standard layouts built in test memory.

#include "savedata/sources/global/savedata_handler.h"
#include "savedata_testsupport/sources/global/savedata_test_support.h"
#include "vx_world/sources/global/island_layout.h"
#include "vx_world/sources/global/vx_world_reflection.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <initializer_list>
#include <vector>

namespace quor::test
{
    constexpr UserHandle WorldTestUser = 8u;  // the fixture's first local player

    // Every piece of work runs in a handler of its own that is destroyed afterwards, and every container is written
    // out and closed between two pieces, so that a load reads what the save-data system stored, not what a handler
    // still holds.
    struct UniverseSaveFixture : SaveDataFixture
    {
        SaveContainerId universeId = makeUniverseContainerId( WorldTestUser, 1u, 0u );

        UniverseSaveFixture() { registerVxWorldReflectionTypes(); }

        void withFreshHandler( const std::function< void( SaveDataContainerLock& lock, SaveDataHandler& ) >& work )
        {
            SaveDataHandler handler;
            ASSERT_TRUE( handler.create( &allocator, pSystem ) );
            handler.openContainer( universeId, SaveContainerType_Universe, false );
            settle();
            {
                SaveDataContainerLock lock = handler.lockContainer( universeId, false );
                ASSERT_TRUE( lock.isLocked() ) << getErrorText( lock.getError() );
                work( lock, handler );
            }
            handler.flushContainer( universeId );
            settle();
            handler.closeContainer( universeId );
            settle();
            handler.destroy();
        }

        void withLock( const std::function< void( SaveDataContainerLock& lock ) >& work )
        {
            withFreshHandler( [ & ]( SaveDataContainerLock& lock, SaveDataHandler& ) { work( lock ); } );
        }
    };

    // Standard layouts in test memory, shaped like the game data's planet infos.
    class TestLayouts
    {
      public:
        IslandPlanetInfo* addPlanet( uint8_t planetId, uint8_t defaultCluster = 0xffu, uint8_t defaultIsland = 0xffu )
        {
            PlanetStorage& storage = planets.emplace_back();
            storage.info = IslandPlanetInfo{};
            storage.info.planetId = planetId;
            storage.info.defaultSelectionClusterId = defaultCluster;
            storage.info.defaultSelectionIslandId = defaultIsland;
            storage.info.clusterHandles = { storage.handles, 0u };
            pointers.push_back( &storage.info );
            return &storage.info;
        }

        // The cluster's islands get the given ids and count for its progression.
        IslandCluster* addCluster( IslandPlanetInfo* pPlanet, uint8_t clusterId, std::initializer_list< uint8_t > ids )
        {
            ClusterStorage& storage = clusters.emplace_back();
            for( uint8_t id : ids )
            {
                IslandClusterNode node{};
                node.islandId = id;
                node.islandThemeCRC = 0x1000u + id;
                node.islandTemplateId = IslandTemplateId_A;
                node.islandName = "standard";
                storage.nodes.push_back( node );
            }
            storage.cluster = IslandCluster{};
            storage.cluster.clusterId = clusterId;
            storage.cluster.islands = { storage.nodes.data(), uint32_t( storage.nodes.size() ) };
            storage.cluster.standardIslandCount = uint8_t( ids.size() );
            storage.holder.pData = &storage.cluster;
            for( PlanetStorage& planet : planets )
            {
                if( &planet.info == pPlanet )
                {
                    planet.handles[ planet.info.clusterHandles.count++ ].pResource = &storage.holder;
                }
            }
            return &storage.cluster;
        }

        ds::DynamicArray< IslandPlanetInfo* > list() { return { pointers.data(), uint32_t( pointers.size() ) }; }

      private:
        struct PlanetStorage
        {
            IslandPlanetInfo info;
            IslandClusterResourceHandle handles[ 8 ];
        };
        struct ClusterStorage
        {
            IslandCluster cluster;
            IslandClusterGenericResource holder;
            std::vector< IslandClusterNode > nodes;
        };
        std::deque< PlanetStorage > planets;
        std::deque< ClusterStorage > clusters;
        std::vector< IslandPlanetInfo* > pointers;
    };
}  // namespace quor::test
