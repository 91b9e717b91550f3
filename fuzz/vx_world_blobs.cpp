// The world model's saved documents as they come from a container: the universe header, the planet header, the
// custom layout and the client island-state document, read from the same bytes. A document that passes the readers'
// checks is then used the way a loaded planet is (states brought in line with a layout, the custom layout built,
// exported and released), so that nothing it carries can lead a table walk past its table.

#include "savedata_fuzz_support.h"

#include "savedata/sources/global/savedata_handler.h"
#include "vx_world/sources/global/location_data.h"
#include "vx_world/sources/global/universe_header.h"
#include "vx_world/sources/global/vx_world_reflection.h"

#include <cstdlib>
#include <cstring>

namespace
{
    using namespace quor;

    // A standard layout for the planets the documents fill: cluster 0 with islands 0-2, cluster 1 (an event
    // cluster) with island 4 forced open.
    struct FuzzLayouts
    {
        IslandClusterNode nodes0[ 3 ] = {};
        IslandClusterNode nodes1[ 1 ] = {};
        IslandCluster clusters[ 2 ] = {};
        IslandClusterGenericResource holders[ 2 ] = {};
        IslandClusterResourceHandle handles[ 2 ] = {};
        IslandPlanetInfo info = {};
        IslandPlanetInfo* pointers[ 1 ] = {};

        FuzzLayouts()
        {
            for( uint8_t i = 0u; i < 3u; ++i )
            {
                nodes0[ i ].islandId = i;
                nodes0[ i ].islandName = "fuzz";
            }
            nodes1[ 0 ].islandId = 4u;
            nodes1[ 0 ].forceUnlocked = true;
            clusters[ 0 ].clusterId = 0u;
            clusters[ 0 ].islands = { nodes0, 3u };
            clusters[ 0 ].standardIslandCount = 3u;
            clusters[ 0 ].maxIslandLevel = 9u;
            clusters[ 1 ].clusterId = 1u;
            clusters[ 1 ].islands = { nodes1, 1u };
            clusters[ 1 ].isEventCluster = true;
            for( uint32_t c = 0u; c < 2u; ++c )
            {
                holders[ c ].pData = &clusters[ c ];
                handles[ c ].pResource = &holders[ c ];
            }
            info.planetId = 0u;
            info.defaultSelectionClusterId = 0u;
            info.defaultSelectionIslandId = 1u;
            info.clusterHandles = { handles, 2u };
            pointers[ 0 ] = &info;
        }
        ds::DynamicArray< IslandPlanetInfo* > list() { return { pointers, 1u }; }
    };

    void checkPlanetTables( const Planet& planet )
    {
        if( planet.header.islandClusterStatesSize > MaxIslandClustersPerPlanet )
        {
            abort();
        }
        for( uint32_t c = 0u; c < planet.header.islandClusterStatesSize; ++c )
        {
            if( planet.header.islandClusterStates[ c ].islandStatesSize > MaxIslandsPerCluster )
            {
                abort();
            }
        }
    }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* pData, size_t size )
{
    using namespace quor;
    static fuzz::HeapAllocator s_allocator;
    static SaveDataHandler s_handler;
    static FuzzLayouts s_layouts;
    static const bool s_created = []
    {
        setTraceLevel( TraceLevel_Fatal );
        registerVxWorldReflectionTypes();
        return s_handler.create( &s_allocator, nullptr );
    }();
    if( !s_created )
    {
        return 0;
    }
    SaveDataLoadState* pState = s_handler.openCustomLoadState( pData, size );
    if( pState == nullptr )
    {
        return 0;
    }

    UniverseHeader header;
    header.resetForLoad();
    if( header.readFrom( pState ) && memchr( header.data.name, 0, sizeof( header.data.name ) ) == nullptr )
    {
        abort();  // a header that was taken must have a terminated name
    }

    Planet planet;
    planet.construct();
    planet.init( &s_allocator, s_layouts.list(), GameplayMode_Adventure );
    planet.universeId = 0u;
    planet.planetId = 0u;
    planet.pStandardLayout = &s_layouts.info;
    if( Planet::readHeaderData( &planet.header, pState ) )
    {
        checkPlanetTables( planet );
        planet.computeStateHash();
        if( planet.syncStatesWithLayout() )
        {
            planet.applyLayoutRules();
        }
        checkPlanetTables( planet );
    }
    planet.destroy();

    CustomIslandPlanetInfo* pCustom = static_cast< CustomIslandPlanetInfo* >(
        s_allocator.allocate( sizeof( CustomIslandPlanetInfo ), 16u, 0u, "CustomIslandPlanetInfo" ) );
    memset( pCustom, 0, sizeof( *pCustom ) );
    if( Planet::readCustomLayout( pCustom, pState ) )
    {
        IslandPlanetInfo* pInfo =
            IslandPlanetInfo::createFromCustom( &s_allocator, *pCustom, 0u, GameplayMode_Creative );
        if( pInfo != nullptr )
        {
            Planet::exportCustomLayout( pCustom, pInfo );
            IslandPlanetInfo::release( &s_allocator, pInfo );
        }
    }
    s_allocator.free( pCustom, 0u );
    if( pState->depth != 0u )
    {
        abort();  // every object entered is left again
    }
    s_handler.closeCustomLoadState( pState );

    // The client document, as a receiving holder rebuilds a planet from it.
    Planet received;
    received.construct();
    received.init( &s_allocator, s_layouts.list(), GameplayMode_Adventure );
    if( readClientIslandStates( &received, pData, size, &s_handler ) )
    {
        checkPlanetTables( received );
    }
    received.destroy();
    return 0;
}
