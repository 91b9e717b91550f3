#include "vx_impacts/sources/global/impact_node_conventions.h"
#include "vx_impacts/sources/global/impact_nodes_voxels.h"
#include "vx_impacts/sources/global/impact_source_data.h"

#include "impact_node_fixture.h"

#include "server_components/sources/global/position_provider.h"
#include "vx_world/sources/global/voxel_index.h"
#include "vx_world/sources/global/voxel_placement.h"

#include "testsupport/sources/global/trace_recorder.h"

#include <map>
#include <tuple>

namespace quor
{
    namespace
    {
        using impactsystem::ImpactId;
        using test::ChildProbe;

        constexpr uint32_t AddBlockType = 0x06923ed6u;
        constexpr uint32_t ReplaceBlockType = 0x18451801u;
        constexpr uint32_t RemoveBlockType = 0x9aedcdc1u;
        constexpr uint32_t SpawnFluidType = 0x65443f81u;

        constexpr EntityId EditingOwner = 2u;
        constexpr uint8_t StoneType = 17u;

        // The island's world state as the nodes see it: voxels in a map, rights per voxel and user, and the edits
        // in the order they came.
        class RecordingVoxelEditor final : public IslandVoxelEditor
        {
          public:
            std::map< VoxelIndex, uint8_t > voxels;
            bool allowAdd = true;
            bool allowChange = true;
            bool allowIsland = true;
            std::vector< std::string > calls;

            uint8_t getVoxelType( VoxelIndex index ) override
            {
                const auto found = voxels.find( index );
                return found != voxels.end() ? found->second : 0u;
            }
            bool canAddVoxelAt( VoxelIndex index, uint16_t user ) override
            {
                calls.push_back( "canAdd " + std::to_string( index ) + " " + std::to_string( user ) );
                return allowAdd;
            }
            bool canChangeVoxelAt( VoxelIndex index, uint16_t user ) override
            {
                calls.push_back( "canChange " + std::to_string( index ) + " " + std::to_string( user ) );
                return allowChange;
            }
            bool canUserModifyIsland( uint32_t user ) override
            {
                calls.push_back( "canModify " + std::to_string( user ) );
                return allowIsland;
            }
            void setVoxel( uint8_t value, VoxelIndex index ) override { voxels[ index ] = value; }
            void removeVoxel( VoxelIndex index, uint16_t user ) override
            {
                calls.push_back( "remove " + std::to_string( index ) + " " + std::to_string( user ) );
                voxels[ index ] = 0u;
            }
            void setBlockAtIndex( uint8_t blockType, VoxelIndex index, uint16_t user ) override
            {
                calls.push_back( "set " + std::to_string( blockType ) + " " + std::to_string( index ) + " " +
                                 std::to_string( user ) );
                voxels[ index ] = blockType;
            }
        };

        // A column of fluid cells 0..7 at x = z = 1; a cell can be marked blocked.
        class ColumnFluid final : public VoxelFluidLevels
        {
          public:
            uint8_t levels[ 8 ] = {};
            bool blocked[ 8 ] = {};
            std::vector< uint32_t > changed;

            bool canHoldFluid( uint32_t x, uint32_t y, uint32_t z ) override
            {
                return x == 1u && z == 1u && y < 8u && !blocked[ y ];
            }
            uint8_t getLevel( uint32_t, uint32_t y, uint32_t ) override { return y < 8u ? levels[ y ] : 0u; }
            void setLevel( uint32_t, uint32_t y, uint32_t, uint8_t level ) override { levels[ y ] = level; }
            void markBlobChanged( uint32_t, uint32_t y, uint32_t ) override { changed.push_back( y ); }
        };

        class PropAtVoxel final : public PositionProvider
        {
          public:
            bool getEntityTransform( Vector3*, Quaternion*, EntityId, uint32_t ) override { return false; }
            EntityId getBlockingEntityAtBlockIndex( ProviderVoxelIndex index ) override
            {
                return index == 500u ? EntityId( 77u ) : InvalidEntityId;
            }
        };

        ImpactSourceData makeVoxelSource( const ServerItemInfo* pItem )
        {
            ImpactSourceData source = {};
            source.pItemInfo = pItem;
            source.inventorySlotIndex = 3u;
            return source;
        }

        class VoxelNodes : public test::NodeFixture
        {
          protected:
            RecordingVoxelEditor world;
            ColumnFluid fluid;
            PropAtVoxel props;
            ServerItemInfo stoneItem = {};
            ServerItemInfo torchItem = {};
            ItemSpawnInfo stoneSpawnInfos[ 2 ] = {};

            void SetUp() override
            {
                test::NodeFixture::SetUp();
                context.pWorldSync = &world;
                context.pFluid = &fluid;
                context.pPositionProvider = &props;
                context.timeIndex = 1234u;
                stoneSpawnInfos[ 0 ] = ItemSpawnInfo{ ItemSpawnInfoType_Equipment, 0u, 1u, 0u };
                stoneSpawnInfos[ 1 ] = ItemSpawnInfo{ ItemSpawnInfoType_Block, 0u, 0u, StoneType };
                stoneItem.itemId = 0x5701eu;
                stoneItem.name = "stone";
                stoneItem.spawnInfos = { stoneSpawnInfos, 2u };
                torchItem.itemId = 0x7012cu;
                torchItem.name = "torch";
            }

            const ImpactDescription* describe( ImpactBuilder* pBuilder, uint32_t typeId )
            {
                const uint16_t node = pBuilder->addNode( 0u, typeId );
                pBuilder->addNode( node, ChildProbe::TypeId );
                return pBuilder->finish( 0x1750u + typeId, "voxels", false );
            }
        };

        ImpactDataArray voxelSelections( const std::vector< VoxelSelection >& elements )
        {
            return ImpactDataArray{ VoxelSelection::SignatureCrc, elements.empty() ? nullptr : elements.data(),
                                    elements.size() };
        }
    }  // namespace

    // Only the first element counts: AddBlock writes the adjacent voxel under the placement rule, ReplaceBlock
    // clears and rewrites the picked voxel under the change rule. Each posts its place event and runs its children.
    TEST_F( VoxelNodes, AddAndReplaceWriteTheItemsBlockIntoTheFirstElementOnly )
    {
        test::EventCopies< PlaceEventData > places;
        listen( &places );
        const ImpactSourceData source = makeVoxelSource( &stoneItem );
        const std::vector< VoxelSelection > picked = { VoxelSelection{ 100u, 101u }, VoxelSelection{ 200u, 201u } };

        ImpactBuilder add;
        EXPECT_EQ( run( start( describe( &add, AddBlockType ), EditingOwner, EditingOwner, &source, sizeof( source ) ),
                        voxelSelections( picked ) ),
                   ImpactExecutionState_Running );
        EXPECT_EQ( world.calls, ( std::vector< std::string >{ "canAdd 101 2", "set 17 101 2" } ) );
        EXPECT_EQ( ChildProbe::runs, 1u );
        EXPECT_EQ( ChildProbe::lastCount, 2u );

        world.calls.clear();
        world.voxels[ 100u ] = 3u;
        ImpactBuilder replace;
        EXPECT_EQ( run( start( describe( &replace, ReplaceBlockType ), EditingOwner, EditingOwner, &source, sizeof( source ) ),
                        voxelSelections( picked ) ),
                   ImpactExecutionState_Running );
        EXPECT_EQ( world.calls, ( std::vector< std::string >{ "canChange 100 2", "remove 100 2", "set 17 100 2" } ) );
        EXPECT_EQ( world.voxels[ 100u ], StoneType );
        EXPECT_EQ( world.voxels.count( 200u ) + world.voxels.count( 201u ), 0u );
        EXPECT_EQ( ChildProbe::runs, 2u );

        events.system.dispatchEvents();
        ASSERT_EQ( places.events.size(), 2u );
        const uint32_t names[] = { AddBlockGameplayEvent, ReplaceBlockGameplayEvent };
        const uint32_t voxels[] = { 101u, 100u };
        for( uint32_t index = 0u; index < 2u; ++index )
        {
            const PlaceEventData& event = places.events[ index ];
            EXPECT_EQ( event.entityId, EditingOwner );
            EXPECT_EQ( event.placedId, InvalidEntityId );
            EXPECT_EQ( event.placedTemplate, 0u );
            EXPECT_EQ( event.zOrder, voxels[ index ] );
            EXPECT_EQ( event.timeIndex, 1234u );
            EXPECT_EQ( event.gameplayEventName, names[ index ] );
            EXPECT_EQ( event.placedVoxelType, StoneType );
            EXPECT_EQ( places.sources[ index ], "EVENT_OF_UNKNOWN_SOURCE" );
        }
        stopListening( &places );
    }

    TEST_F( VoxelNodes, AddAndReplaceRefuseWithTheirLinesAndChangeNothing )
    {
        struct Case
        {
            const char* pName;
            uint32_t typeId;
            bool withElements;  // false: a null pointer, or with emptyArray an array of count 0
            bool emptyArray;
            bool withSource;
            const ServerItemInfo* pItem;
            bool allowed;
            const char* pLine;  // null: no line
        };
        const Case cases[] = {
            { "no input", AddBlockType, false, false, true, &stoneItem, true, "[AddBlock] No input.\n" },
            { "empty input", AddBlockType, false, true, true, &stoneItem, true, "[AddBlock] No input.\n" },
            { "no source", AddBlockType, true, false, false, &stoneItem, true,
              "[AddBlock] No impact user data provided.\n" },
            { "no item", AddBlockType, true, false, true, nullptr, true, "[AddBlock] No item equipped.\n" },
            { "no right", AddBlockType, true, false, true, &stoneItem, false, nullptr },
            { "no block", AddBlockType, true, false, true, &torchItem, true,
              "[AddBlock] Spawn Info Block missing in 'torch'.\n" },
            { "no input", ReplaceBlockType, false, false, true, &stoneItem, true, "[ReplaceBlock] No input.\n" },
            { "empty input", ReplaceBlockType, false, true, true, &stoneItem, true, "[ReplaceBlock] No input.\n" },
            { "no source", ReplaceBlockType, true, false, false, &stoneItem, true,
              "[ReplaceBlock] No impact user data provided.\n" },
            { "no item", ReplaceBlockType, true, false, true, nullptr, true, "[ReplaceBlock] No item equipped.\n" },
            { "no right", ReplaceBlockType, true, false, true, &stoneItem, false, nullptr },
            { "no block", ReplaceBlockType, true, false, true, &torchItem, true,
              "[Replace Block] Spawn Info Block missing in 'torch'.\n" },
        };
        const VoxelSelection picked = { 100u, 101u };
        for( const Case& entry : cases )
        {
            test::TraceRecorder traces;
            world.allowAdd = world.allowChange = entry.allowed;
            world.voxels.clear();
            const ImpactSourceData source = makeVoxelSource( entry.pItem );
            ImpactBuilder builder;
            const ImpactId id = start( describe( &builder, entry.typeId ), EditingOwner, EditingOwner,
                                       entry.withSource ? &source : nullptr, entry.withSource ? sizeof( source ) : 0u );
            const ImpactDataArray input{ VoxelSelection::SignatureCrc,
                                         entry.withElements || entry.emptyArray ? &picked : nullptr,
                                         entry.withElements ? 1u : 0u };
            EXPECT_EQ( run( id, input ), ImpactExecutionState_Failed ) << entry.pName;
            EXPECT_TRUE( world.voxels.empty() ) << entry.pName;
            std::vector< std::string > expected;
            if( entry.pLine != nullptr )
            {
                expected.push_back( entry.pLine );
            }
            std::vector< std::string > lines;
            for( const test::TraceRecorder::Text& text : traces.texts )
            {
                if( text.level == TraceLevel_Error )
                {
                    lines.push_back( text.text );
                }
            }
            EXPECT_EQ( lines, expected ) << entry.pName;
            system.stopImpact( id );
            forgetNodeLines( EditingOwner );
        }
        EXPECT_EQ( ChildProbe::runs, 0u );
    }

    // Types 0, 244, 252 and 253 are cleared with the element's actor as the user; any other type belongs to a
    // prop, which is asked to go (with no entity when none holds the voxel).
    TEST_F( VoxelNodes, RemoveBlockClearsOnlyItsFourTypesAndAsksPropsToGo )
    {
        test::EventCopies< DestroyEventData > destroys;
        listen( &destroys );
        for( uint32_t type = 0u; type < 256u; ++type )
        {
            EXPECT_EQ( isVoxelClearedByRemoveBlock( uint8_t( type ) ),
                       type == 0u || type == 244u || type == 252u || type == 253u )
                << type;
        }
        struct Case
        {
            uint8_t voxelType;
            VoxelIndex voxel;
            bool cleared;
            EntityId prop;
        };
        const Case cases[] = { { 0u, 300u, true, 0u },         { 244u, 301u, true, 0u },
                               { 252u, 302u, true, 0u },       { 253u, 303u, true, 0u },
                               { 245u, 500u, false, 77u },     { StoneType, 304u, false, InvalidEntityId } };
        for( const Case& entry : cases )
        {
            world.calls.clear();
            world.voxels[ entry.voxel ] = entry.voxelType;
            const ChangeWorld change = { entry.voxel, EntityId( 3u ), 0u };
            ImpactBuilder builder;
            const ImpactId id = start( describe( &builder, RemoveBlockType ), EditingOwner, EditingOwner );
            EXPECT_EQ( run( id, ImpactDataArray{ ChangeWorld::SignatureCrc, &change, 1u } ),
                       ImpactExecutionState_Running );
            std::vector< std::string > expected = { "canChange " + std::to_string( entry.voxel ) + " 2" };
            if( entry.cleared )
            {
                expected.push_back( "remove " + std::to_string( entry.voxel ) + " 3" );
            }
            EXPECT_EQ( world.calls, expected ) << unsigned( entry.voxelType );
            system.stopImpact( id );
        }
        EXPECT_EQ( ChildProbe::runs, 6u );
        events.system.dispatchEvents();
        ASSERT_EQ( destroys.events.size(), 2u );
        EXPECT_EQ( destroys.events[ 0 ].entityId, 77u );
        EXPECT_FALSE( destroys.events[ 0 ].dropLoot );
        EXPECT_EQ( destroys.events[ 1 ].entityId, InvalidEntityId );

        // Refused: nothing changes, no child runs; so for an array without elements.
        world.calls.clear();
        world.allowChange = false;
        const ChangeWorld change = { 300u, EntityId( 3u ), 0u };
        ImpactBuilder refused;
        EXPECT_EQ( run( start( describe( &refused, RemoveBlockType ), EditingOwner, EditingOwner ),
                        ImpactDataArray{ ChangeWorld::SignatureCrc, &change, 1u } ),
                   ImpactExecutionState_Failed );
        ImpactBuilder empty;
        EXPECT_EQ( run( start( describe( &empty, RemoveBlockType ), EditingOwner, EditingOwner ),
                        ImpactDataArray{ ChangeWorld::SignatureCrc, &change, 0u } ),
                   ImpactExecutionState_Failed );
        EXPECT_EQ( world.calls, ( std::vector< std::string >{ "canChange 300 2" } ) );
        EXPECT_EQ( ChildProbe::runs, 6u );
        stopListening( &destroys );
    }

    // A cell 100 of 127 full takes 27, the cell above the remaining 100; a blocked cell stops the pour.
    TEST_F( VoxelNodes, SpawnFluidPoursOneCellUpwardAndStopsAtABlockedCell )
    {
        fluid.levels[ 2 ] = 100u;
        ImpactBuilder builder;
        const ImpactId id = start( describe( &builder, SpawnFluidType ), EditingOwner, EditingOwner );
        const ImpactPosition position = { Vector3{ 1.5f, 2.9f, 1.2f, 0.0f } };
        EXPECT_EQ( run( id, ImpactDataArray{ ImpactPosition::SignatureCrc, &position, 1u } ),
                   ImpactExecutionState_Running );
        EXPECT_EQ( fluid.levels[ 2 ], 127u );
        EXPECT_EQ( fluid.levels[ 3 ], 100u );
        EXPECT_EQ( fluid.levels[ 4 ], 0u );
        EXPECT_EQ( fluid.changed, ( std::vector< uint32_t >{ 2u, 3u } ) );
        EXPECT_EQ( ChildProbe::runs, 1u );

        // From the adjacent voxel: full cells are passed over, the blocked one ends the pour with fluid left.
        fluid.changed.clear();
        fluid.levels[ 4 ] = 127u;
        fluid.blocked[ 6 ] = true;
        fluid.levels[ 5 ] = 120u;
        const std::vector< VoxelSelection > picked = {
            VoxelSelection{ 0u, encodeVoxelMortonIndexInteger( 1u, 3u, 1u ) }, VoxelSelection{ 0u, InvalidVoxelIndex } };
        EXPECT_EQ( run( id, voxelSelections( picked ) ), ImpactExecutionState_Running );
        EXPECT_EQ( fluid.levels[ 3 ], 127u );
        EXPECT_EQ( fluid.levels[ 5 ], 127u );
        EXPECT_EQ( fluid.levels[ 7 ], 0u );
        EXPECT_EQ( fluid.changed, ( std::vector< uint32_t >{ 3u, 5u } ) );

        // The original spawner may not change the island: nothing is poured.
        world.allowIsland = false;
        fluid.changed.clear();
        EXPECT_EQ( run( id, ImpactDataArray{ ImpactPosition::SignatureCrc, &position, 1u } ),
                   ImpactExecutionState_Failed );
        EXPECT_TRUE( fluid.changed.empty() );
        EXPECT_EQ( ChildProbe::runs, 2u );
    }
}  // namespace quor
