/*
 * Checks the voxel editing nodes AddBlock, ReplaceBlock, RemoveBlock and SpawnFluid, and the
 * PlaceProp node, against small recording implementations of the island interfaces.
 * RecordingVoxelEditor keeps voxels in a map and logs each rights check and edit as a string, so
 * tests compare the exact order and users of the calls. ColumnFluid is an eight-cell column at x =
 * z = 1, and PropAtVoxel reports a prop at one voxel. VoxelNodes wires these into the impact
 * context and builds each node with a ChildProbe child; PropNodes adds scripted placement, a
 * recording spawner and a seeded twister. Posted place and destroy events reach the listeners only
 * after dispatchEvents, so tests check them last.
 */
#include "vx_impacts/sources/global/impact_node_conventions.h"
#include "vx_impacts/sources/global/impact_nodes_spawn.h"
#include "vx_impacts/sources/global/impact_nodes_voxels.h"
#include "vx_impacts/sources/global/impact_source_data.h"

#include "impact_node_fixture.h"

#include "server_components/sources/global/entity_config_component.h"
#include "server_components/sources/global/gameplay_accessors.h"
#include "server_components/sources/global/position_provider.h"
#include "vx_world/sources/global/voxel_index.h"
#include "vx_world/sources/global/voxel_placement.h"

#include "base/sources/global/random.h"
#include "math/sources/global/quaternion_ops.h"
#include "testsupport/sources/global/trace_recorder.h"

#include <cmath>

#include <map>
#include <tuple>

namespace quor
{
    namespace
    {
        using impactsystem::ImpactId;
        using test::ChildProbe;

        // Node type ids for describe, which also adds them to the description id, so each node
        // type gets its own description.
        constexpr uint32_t AddBlockType = 0x06923ed6u;
        constexpr uint32_t ReplaceBlockType = 0x18451801u;
        constexpr uint32_t RemoveBlockType = 0x9aedcdc1u;
        constexpr uint32_t SpawnFluidType = 0x65443f81u;

        // The owner also serves as target; its id 2 is the user in every logged rights check, e.g.
        // "canAdd 101 2".
        constexpr EntityId EditingOwner = 2u;
        // The block type the stone item spawns; it shows as 17 in logged "set" calls.
        constexpr uint8_t StoneType = 17u;

        // The island's world state as the nodes see it: voxels in a map, rights per voxel and user, and the edits
        // in the order they came.
        class RecordingVoxelEditor final : public IslandVoxelEditor
        {
          public:
            // Voxels never written are absent from the map and read as 0 through getVoxelType.
            std::map< VoxelIndex, uint8_t > voxels;
            bool allowAdd = true;
            bool allowChange = true;
            bool allowIsland = true;
            // Rights checks and edits as text, in call order; setVoxel is not logged.
            std::vector< std::string > calls;

            uint8_t getVoxelType( VoxelIndex index ) override
            {
                const auto found = voxels.find( index );
                return found != voxels.end() ? found->second : 0u;
            }
            // Logs the request and answers with allowAdd for any voxel and user; canChangeVoxelAt
            // below does the same with allowChange.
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
            // Writes 0 rather than erasing, so a removed voxel still counts as present in the map;
            // tests use count() and empty() to tell untouched voxels from removed ones.
            void removeVoxel( VoxelIndex index, uint16_t user ) override
            {
                calls.push_back( "remove " + std::to_string( index ) + " " + std::to_string( user ) );
                voxels[ index ] = 0u;
            }
            // Logs block type, voxel and user, then stores the type so later reads see it.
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
            // Fill level per cell y; the tests below treat 127 as a full cell.
            uint8_t levels[ 8 ] = {};
            bool blocked[ 8 ] = {};
            // The y of each cell marked changed, in order.
            std::vector< uint32_t > changed;

            // Only the eight cells of the column can hold fluid, and a blocked cell cannot.
            bool canHoldFluid( uint32_t x, uint32_t y, uint32_t z ) override
            {
                return x == 1u && z == 1u && y < 8u && !blocked[ y ];
            }
            // Reads ignore x and z and give 0 above the column.
            uint8_t getLevel( uint32_t, uint32_t y, uint32_t ) override { return y < 8u ? levels[ y ] : 0u; }
            void setLevel( uint32_t, uint32_t y, uint32_t, uint8_t level ) override { levels[ y ] = level; }
            void markBlobChanged( uint32_t, uint32_t y, uint32_t ) override { changed.push_back( y ); }
        };

        class PropAtVoxel final : public PositionProvider
        {
          public:
            // No entity has a transform here.
            bool getEntityTransform( Vector3*, Quaternion*, EntityId, uint32_t ) override { return false; }
            // Only voxel 500 is held by a prop, entity 77; every other voxel has none.
            EntityId getBlockingEntityAtBlockIndex( ProviderVoxelIndex index ) override
            {
                return index == 500u ? EntityId( 77u ) : InvalidEntityId;
            }
        };

        // Source data carrying only an equipped item and inventory slot 3; a null item means no
        // item is equipped.
        ImpactSourceData makeVoxelSource( const ServerItemInfo* pItem )
        {
            ImpactSourceData source = {};
            source.pItemInfo = pItem;
            source.inventorySlotIndex = 3u;
            return source;
        }

        // Holds the world, fluid and prop providers and two items: stone with a block spawn entry,
        // torch with none.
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
                // The base SetUp runs first so the context exists before the pointers are set; the
                // time index 1234 reappears in each posted place event.
                test::NodeFixture::SetUp();
                context.pWorldSync = &world;
                context.pFluid = &fluid;
                context.pPositionProvider = &props;
                context.timeIndex = 1234u;
                // The block entry comes second, behind an equipment entry, so the nodes have to
                // search the spawn infos for the block entry rather than take the first.
                stoneSpawnInfos[ 0 ] = ItemSpawnInfo{ ItemSpawnInfoType_Equipment, 0u, 1u, 0u };
                stoneSpawnInfos[ 1 ] = ItemSpawnInfo{ ItemSpawnInfoType_Block, 0u, 0u, StoneType };
                stoneItem.itemId = 0x5701eu;
                stoneItem.name = "stone";
                stoneItem.spawnInfos = { stoneSpawnInfos, 2u };
                // The torch has no spawn infos, which the nodes report as a missing block entry.
                torchItem.itemId = 0x7012cu;
                torchItem.name = "torch";
            }

            // Builds one node of the type at the root with a ChildProbe under it; ChildProbe
            // counts the child runs and keeps the last input size.
            const ImpactDescription* describe( ImpactBuilder* pBuilder, uint32_t typeId )
            {
                const uint16_t node = pBuilder->addNode( 0u, typeId );
                pBuilder->addNode( node, ChildProbe::TypeId );
                return pBuilder->finish( 0x1750u + typeId, "voxels", false );
            }
        };

        // An empty vector gives a null pointer with count 0, the shape of "no input" that the
        // nodes reject.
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
        // Copies each place event when it is dispatched, along with its source name.
        test::EventCopies< PlaceEventData > places;
        listen( &places );
        const ImpactSourceData source = makeVoxelSource( &stoneItem );
        // Two elements: only the first is edited, but the probe receives both, as lastCount 2
        // shows.
        const std::vector< VoxelSelection > picked = { VoxelSelection{ 100u, 101u }, VoxelSelection{ 200u, 201u } };

        ImpactBuilder add;
        EXPECT_EQ( run( start( describe( &add, AddBlockType ), EditingOwner, EditingOwner, &source, sizeof( source ) ),
                        voxelSelections( picked ) ),
                   ImpactExecutionState_Running );
        // AddBlock asks canAdd for the adjacent voxel 101, then writes the stone type there with
        // the owner as user.
        EXPECT_EQ( world.calls, ( std::vector< std::string >{ "canAdd 101 2", "set 17 101 2" } ) );
        EXPECT_EQ( ChildProbe::runs, 1u );
        EXPECT_EQ( ChildProbe::lastCount, 2u );

        world.calls.clear();
        // A non-zero voxel at 100, so ReplaceBlock has something to remove before writing.
        world.voxels[ 100u ] = 3u;
        ImpactBuilder replace;
        EXPECT_EQ( run( start( describe( &replace, ReplaceBlockType ), EditingOwner, EditingOwner, &source, sizeof( source ) ),
                        voxelSelections( picked ) ),
                   ImpactExecutionState_Running );
        // Replace checks the picked voxel 100, removes it, then writes; the second element's
        // voxels 200 and 201 are never touched, not even removed.
        EXPECT_EQ( world.calls, ( std::vector< std::string >{ "canChange 100 2", "remove 100 2", "set 17 100 2" } ) );
        EXPECT_EQ( world.voxels[ 100u ], StoneType );
        EXPECT_EQ( world.voxels.count( 200u ) + world.voxels.count( 201u ), 0u );
        EXPECT_EQ( ChildProbe::runs, 2u );

        // Place events are queued when posted and delivered here in posting order: AddBlock's
        // first, then ReplaceBlock's.
        events.system.dispatchEvents();
        ASSERT_EQ( places.events.size(), 2u );
        const uint32_t names[] = { AddBlockGameplayEvent, ReplaceBlockGameplayEvent };
        const uint32_t voxels[] = { 101u, 100u };
        for( uint32_t index = 0u; index < 2u; ++index )
        {
            const PlaceEventData& event = places.events[ index ];
            EXPECT_EQ( event.entityId, EditingOwner );
            // Block edits place no entity, so the placed id and template stay empty.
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
        // Each refusal fails the impact and writes nothing; every case prints one error line
        // except the refused right, which fails silently.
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
            // One flag covers both rights, since each case runs only one of the two node types.
            world.allowAdd = world.allowChange = entry.allowed;
            world.voxels.clear();
            const ImpactSourceData source = makeVoxelSource( entry.pItem );
            ImpactBuilder builder;
            // Without source the node gets a null pointer and a size of 0.
            const ImpactId id = start( describe( &builder, entry.typeId ), EditingOwner, EditingOwner,
                                       entry.withSource ? &source : nullptr, entry.withSource ? sizeof( source ) : 0u );
            // withElements gives one element; emptyArray gives a valid pointer with count 0;
            // neither gives null with count 0. The last two both report "No input."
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
            // Only error-level lines are compared; other traces are ignored.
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
        // No case reaches the children.
        EXPECT_EQ( ChildProbe::runs, 0u );
    }

    // Types 0, 244, 252 and 253 are cleared with the element's actor as the user; any other type belongs to a
    // prop, which is asked to go (with no entity when none holds the voxel).
    TEST_F( VoxelNodes, RemoveBlockClearsOnlyItsFourTypesAndAsksPropsToGo )
    {
        test::EventCopies< DestroyEventData > destroys;
        listen( &destroys );
        // Checks the predicate over all 256 types: exactly 0, 244, 252 and 253 are cleared.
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
        // Each case gives the type, its voxel, whether it is cleared and the prop expected; voxel
        // 500 is the one PropAtVoxel reports as held by 77.
        const Case cases[] = { { 0u, 300u, true, 0u },         { 244u, 301u, true, 0u },
                               { 252u, 302u, true, 0u },       { 253u, 303u, true, 0u },
                               { 245u, 500u, false, 77u },     { StoneType, 304u, false, InvalidEntityId } };
        for( const Case& entry : cases )
        {
            world.calls.clear();
            world.voxels[ entry.voxel ] = entry.voxelType;
            // The element carries the voxel and actor 3: the rights check uses the owner (2),
            // while removal uses the actor (3).
            const ChangeWorld change = { entry.voxel, EntityId( 3u ), 0u };
            ImpactBuilder builder;
            const ImpactId id = start( describe( &builder, RemoveBlockType ), EditingOwner, EditingOwner );
            EXPECT_EQ( run( id, ImpactDataArray{ ChangeWorld::SignatureCrc, &change, 1u } ),
                       ImpactExecutionState_Running );
            // For types 245 and Stone only the rights check is logged; no voxel is removed, and a
            // destroy event is posted instead.
            std::vector< std::string > expected = { "canChange " + std::to_string( entry.voxel ) + " 2" };
            if( entry.cleared )
            {
                expected.push_back( "remove " + std::to_string( entry.voxel ) + " 3" );
            }
            EXPECT_EQ( world.calls, expected ) << unsigned( entry.voxelType );
            system.stopImpact( id );
        }
        // Every case runs the children once, cleared or not: 6 cases, 6 runs.
        EXPECT_EQ( ChildProbe::runs, 6u );
        events.system.dispatchEvents();
        // Destroy events come only from the two types that are not cleared: 77 for voxel 500, and
        // InvalidEntityId for voxel 304, where no prop stands; the first asks for no loot.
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
        // An array with count 0 fails before any rights check, so the log holds only the refused
        // check for 300.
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
        // The position floors to cell (1, 2, 1). Cell 2 holds 100 and takes 27 to reach 127, and
        // the remaining 100 goes to cell 3, so 127 is poured in all and cell 4 is untouched.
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
        // Pouring starts at the first element's adjacent voxel (1, 3, 1). Cell 3 at 100 takes 27,
        // leaving 100; full cell 4 is passed over; cell 5 at 120 takes 7, leaving 93; blocked cell
        // 6 ends the pour with 93 unplaced, so cell 7 stays 0.
        const std::vector< VoxelSelection > picked = {
            VoxelSelection{ 0u, encodeVoxelMortonIndexInteger( 1u, 3u, 1u ) }, VoxelSelection{ 0u, InvalidVoxelIndex } };
        EXPECT_EQ( run( id, voxelSelections( picked ) ), ImpactExecutionState_Running );
        EXPECT_EQ( fluid.levels[ 3 ], 127u );
        EXPECT_EQ( fluid.levels[ 5 ], 127u );
        EXPECT_EQ( fluid.levels[ 7 ], 0u );
        // The second element has no adjacent voxel and pours nothing: only cells 3 and 5 changed.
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

namespace quor
{
    namespace
    {
        // PlaceProp's node type id and the two entity templates the lamp item's entries name; each
        // attachment kind is one bit in an entry's blocking flags.
        constexpr uint32_t PlacePropType = 0x942979c9u;
        constexpr uint32_t LampTemplate = 0x1a3b0001u;
        constexpr uint32_t WallLampTemplate = 0x1a3b0002u;
        constexpr uint32_t FloorFlag = 1u << PropAttachment_Floor;
        constexpr uint32_t WallFlag = 1u << PropAttachment_Wall;
        constexpr uint32_t CeilingFlag = 1u << PropAttachment_Ceiling;

        // Whether a prop's shape fits is the island's answer: here a set of templates that fit, with every
        // question recorded (template, position, orientation).
        class ScriptedPropPlacement final : public IslandPropPlacement
        {
          public:
            struct Question
            {
                uint32_t flags;
                Vector3 position;
                Quaternion orientation;
                uint16_t user;
            };
            // Matched by equality with an entry's whole flags value, not bit by bit: Ceiling|Floor
            // fits only when that exact combination is listed.
            std::vector< uint32_t > fittingFlags;  // an entry fits when its flags are listed
            std::vector< Question > questions;
            Quaternion placerOrientation{ 0.0f, 0.0f, 0.0f, 1.0f };

            // Every question is recorded before it is answered, refused ones included.
            bool canPlaceBlockingShape( const WorldBlockingCommonInitData& data, const Vector3& position,
                                        const Quaternion& orientation, uint16_t user ) override
            {
                questions.push_back( Question{ data.flags, position, orientation, user } );
                for( const uint32_t flags : fittingFlags )
                {
                    if( flags == data.flags )
                    {
                        return true;
                    }
                }
                return false;
            }
            Quaternion getPropPlacementOrientation( EntityId entity ) override
            {
                // Only the editing owner has a turn of its own; any other entity gets the
                // identity.
                return entity == EditingOwner ? placerOrientation : Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
            }
        };

        class PropSpawner final : public EntitySpawner
        {
          public:
            std::vector< EntitySpawnDescription > spawned;
            // When set, spawning fails and nothing is recorded.
            bool refuse = false;
            // The other spawner calls do nothing here.
            EntityId createEntity( uint32_t, const CreationParameter* ) override { return InvalidEntityId; }
            EntityId createEntityFromSpawnDescription( const EntitySpawnDescription& description ) override
            {
                if( refuse )
                {
                    return InvalidEntityId;
                }
                spawned.push_back( description );
                // Ids count up from 301, so the first spawned prop is 301.
                return EntityId( 300u + spawned.size() );
            }
            void destroyEntity( EntityId, bool ) override {}
            const EntityRecord* getEntityRecord( const EntityRecord**, EntityId ) override { return nullptr; }
        };

        VoxelIndex at( uint32_t x, uint32_t y, uint32_t z ) { return encodeVoxelMortonIndexInteger( x, y, z ); }

        // Compares components, not rotations: q and -q are the same turn but differ here, so the
        // expected values carry the exact sign, as in the -z wall case.
        void expectQuaternion( const Quaternion& actual, const Quaternion& expected, const char* pName )
        {
            EXPECT_NEAR( actual.x, expected.x, 1e-5f ) << pName;
            EXPECT_NEAR( actual.y, expected.y, 1e-5f ) << pName;
            EXPECT_NEAR( actual.z, expected.z, 1e-5f ) << pName;
            EXPECT_NEAR( actual.w, expected.w, 1e-5f ) << pName;
        }

        class PropNodes : public VoxelNodes
        {
          protected:
            ScriptedPropPlacement placement;
            PropSpawner spawner;
            MersenneTwister twister;
            ServerItemInfo lampItem = {};
            ItemSpawnInfo lampSpawnInfos[ 2 ] = {};
            PropSpawnInfo lampProps[ 3 ] = {};

            void SetUp() override
            {
                VoxelNodes::SetUp();
                // A fixed seed lets a test replay the node's random draw with its own twister
                // seeded the same way.
                twister.seed( 77u );
                context.pPropPlacement = &placement;
                context.pSpawner = &spawner;
                context.pTwister = &twister;
                // A floor lamp, a wall lamp, and a ceiling entry that names no prop.
                lampProps[ 0 ].entityTemplate = LampTemplate;
                lampProps[ 0 ].blockingConfig.flags = FloorFlag;
                lampProps[ 1 ].entityTemplate = WallLampTemplate;
                lampProps[ 1 ].blockingConfig.flags = WallFlag;
                // Template 0 names no prop; with flags Ceiling|Floor this is the only entry that
                // takes ceilings, and it takes floors as well.
                lampProps[ 2 ].entityTemplate = 0u;
                lampProps[ 2 ].blockingConfig.flags = CeilingFlag | FloorFlag;
                lampSpawnInfos[ 0 ] = ItemSpawnInfo{ ItemSpawnInfoType_Equipment, 0u, 1u, 0u };
                lampSpawnInfos[ 1 ].typeId = ItemSpawnInfoType_Prop;
                lampSpawnInfos[ 1 ].propSpawnInfo = { lampProps, 3u };
                lampItem.itemId = 0x1a3bu;
                lampItem.name = "lamp";
                lampItem.spawnInfos = { lampSpawnInfos, 2u };
                // By default every entry's flags fit.
                placement.fittingFlags = { FloorFlag, WallFlag, CeilingFlag | FloorFlag };
            }

            // Builds PlaceProp with a ChildProbe child and starts it for the owner; the source
            // size is 0 when no source is given.
            impactsystem::ImpactId startPlaceProp( ImpactBuilder* pBuilder, bool useAdjacentVoxel,
                                                   uint32_t affiliationSelector, const ImpactSourceData* pSource )
            {
                PlacePropImpactNodeConfig config = {};
                config.affiliationSelector = affiliationSelector;
                config.useAdjacentVoxel = useAdjacentVoxel;
                const uint16_t node = test::addConfigNode( pBuilder, 0u, PlacePropType, config );
                pBuilder->addNode( node, ChildProbe::TypeId );
                return start( pBuilder->finish( 0x9e0u, "place prop", false ), EditingOwner, EditingOwner, pSource,
                              pSource != nullptr ? sizeof( *pSource ) : 0u );
            }
        };
    }  // namespace

    // The neighbour on the picked face decides the surface: above the picked block a floor, beside it a wall,
    // below it a ceiling. A wall prop faces away from the picked block; floor and ceiling props take the placer's
    // turn.
    TEST_F( PropNodes, TheSurfaceAndTheWallTurnFollowTheStepToTheNeighbour )
    {
        // An adjacent voxel one up gives a floor, one along x a wall, and one down a ceiling.
        EXPECT_EQ( getPropAttachment( at( 5u, 10u, 5u ), at( 5u, 11u, 5u ) ), PropAttachment_Floor );
        EXPECT_EQ( getPropAttachment( at( 5u, 10u, 5u ), at( 6u, 10u, 5u ) ), PropAttachment_Wall );
        EXPECT_EQ( getPropAttachment( at( 5u, 10u, 5u ), at( 5u, 9u, 5u ) ), PropAttachment_Ceiling );

        // a = atan2(dz, dx) in [0, 2 pi); the turn is (-pi/2 - a) about y.
        const float s = std::sqrt( 0.5f );
        struct Case
        {
            const char* pName;
            VoxelIndex adjacent;
            Quaternion expected;
        };
        // For +x, a = 0, the turn is -pi/2 and the half angle -pi/4: (0, -s, 0, s). For +z, a =
        // pi/2 and the turn is -pi: (0, -1, 0, 0). For -x, a = pi and the half angle is -3pi/4:
        // (0, -s, 0, -s). For -z, atan2(-1, 0) = -pi/2 wraps to 3pi/2, the turn is -2pi and the
        // half angle -pi, giving w = -1, not +1.
        const Case cases[] = {
            { "+x", at( 6u, 10u, 5u ), Quaternion{ 0.0f, -s, 0.0f, s } },
            { "+z", at( 5u, 10u, 6u ), Quaternion{ 0.0f, -1.0f, 0.0f, 0.0f } },
            { "-x", at( 4u, 10u, 5u ), Quaternion{ 0.0f, -s, 0.0f, -s } },
            { "-z", at( 5u, 10u, 4u ), Quaternion{ 0.0f, 0.0f, 0.0f, -1.0f } },
        };
        for( const Case& entry : cases )
        {
            expectQuaternion( getWallPropOrientation( at( 5u, 10u, 5u ), entry.adjacent ), entry.expected,
                              entry.pName );
        }
    }

    // The first entry whose flags take the surface and whose shape fits is spawned at the centre of the spawn
    // voxel's bottom face, for the impact, with the owner's affiliation; the place event names it.
    TEST_F( PropNodes, PlacePropSpawnsTheFirstFittingEntryAndPostsItsPlaceEvent )
    {
        test::EventCopies< PlaceEventData > places;
        listen( &places );
        configs.liveComponents.clear();
        const ImpactSourceData source = makeVoxelSource( &lampItem );
        // The adjacent voxel is one step along +x: a wall.
        const VoxelSelection wall = { at( 5u, 10u, 5u ), at( 6u, 10u, 5u ) };
        ImpactBuilder builder;
        const impactsystem::ImpactId id = startPlaceProp( &builder, true, AffiliationSelector_Owner, &source );
        // A second element is given but only the first is placed; the probe still receives both.
        EXPECT_EQ( run( id, voxelSelections( { wall, VoxelSelection{ at( 1u, 1u, 1u ), at( 1u, 2u, 1u ) } } ) ),
                   ImpactExecutionState_Running );
        // Only the wall entry was asked (the others do not take walls), at (6.5, 10, 5.5).
        ASSERT_EQ( placement.questions.size(), 1u );
        EXPECT_EQ( placement.questions[ 0 ].flags, WallFlag );
        EXPECT_EQ( placement.questions[ 0 ].user, EditingOwner );
        ASSERT_EQ( spawner.spawned.size(), 1u );
        const EntitySpawnDescription& spawned = spawner.spawned[ 0 ];
        EXPECT_EQ( spawned.templateCrc, WallLampTemplate );
        // The spawn voxel is the adjacent (6, 10, 5): x and z at its centre (+0.5), y at its
        // bottom face.
        EXPECT_FLOAT_EQ( spawned.position.x, 6.5f );
        EXPECT_FLOAT_EQ( spawned.position.y, 10.0f );
        EXPECT_FLOAT_EQ( spawned.position.z, 5.5f );
        expectQuaternion( spawned.orientation, getWallPropOrientation( wall.zOrder, wall.zOrderAdjacent ), "wall" );
        EXPECT_EQ( spawned.spawnerId, EditingOwner );
        EXPECT_EQ( spawned.targetId, InvalidEntityId );
        EXPECT_EQ( spawned.spawnerImpactId, id );
        // The expectation reads the owner's value through the same configs accessor, so it holds
        // whatever that accessor returns.
        EXPECT_EQ( spawned.affiliation, int32_t( configs.getConfigComponentValue( EditingOwner ) ) );
        EXPECT_FLOAT_EQ( spawned.islandLevel, -1.0f );
        EXPECT_FLOAT_EQ( spawned.projectileYawAngleOffset, 0.0f );
        EXPECT_EQ( ChildProbe::runs, 1u );
        EXPECT_EQ( ChildProbe::lastCount, 2u );

        events.system.dispatchEvents();
        ASSERT_EQ( places.events.size(), 1u );
        const PlaceEventData& event = places.events[ 0 ];
        EXPECT_EQ( event.entityId, EditingOwner );
        // 301 is the spawner's first id; the event names the adjacent voxel, the AddBlock event
        // and no voxel type.
        EXPECT_EQ( event.placedId, EntityId( 301u ) );
        EXPECT_EQ( event.placedTemplate, WallLampTemplate );
        EXPECT_EQ( event.zOrder, at( 6u, 10u, 5u ) );
        EXPECT_EQ( event.timeIndex, 1234u );
        EXPECT_EQ( event.gameplayEventName, AddBlockGameplayEvent );
        EXPECT_EQ( event.placedVoxelType, 0u );
        EXPECT_EQ( places.sources[ 0 ], "EVENT_OF_UNKNOWN_SOURCE" );
        stopListening( &places );
    }

    // On a floor the placer's turn is used, followed by a random quarter turn when the item asks for one; without
    // the neighbour the picked voxel itself is the spawn voxel and the surface is a floor.
    TEST_F( PropNodes, FloorPropsTakeThePlacersTurnAndTheItemsRandomQuarterTurn )
    {
        const float s = std::sqrt( 0.5f );
        // The placer is turned a quarter about y, so taking the placer's turn shows in the
        // orientation.
        placement.placerOrientation = Quaternion{ 0.0f, s, 0.0f, s };  // a quarter turn of its own
        const ImpactSourceData source = makeVoxelSource( &lampItem );
        const VoxelSelection floor = { at( 5u, 10u, 5u ), at( 5u, 11u, 5u ) };
        ImpactBuilder plain;
        EXPECT_EQ( run( startPlaceProp( &plain, true, AffiliationSelector_Neutral, &source ), voxelSelections( { floor } ) ),
                   ImpactExecutionState_Running );
        ASSERT_EQ( spawner.spawned.size(), 1u );
        EXPECT_EQ( spawner.spawned[ 0 ].templateCrc, LampTemplate );
        // With the neighbour, the spawn voxel is (5, 11, 5) and the prop stands on its bottom face
        // at y 11.
        EXPECT_FLOAT_EQ( spawner.spawned[ 0 ].position.y, 11.0f );
        EXPECT_EQ( spawner.spawned[ 0 ].affiliation, int32_t( Affiliation_Neutral ) );
        expectQuaternion( spawner.spawned[ 0 ].orientation, placement.placerOrientation, "placer" );

        // lampItem's spawn infos point into this array, so the flag reaches the item without
        // rebuilding it.
        lampSpawnInfos[ 1 ].rndPropRotation = true;
        MersenneTwister reference;
        reference.seed( 77u );
        const float turns[ 4 ] = { 0.0f, 1.5707963f, 3.1415927f, -1.5707963f };
        // The reference's first draw stands for the node's draw, so the plain run before must take
        // nothing from the fixture's twister; index 0..3 picks 0, +90, 180 or -90 degrees, applied
        // after the placer's turn.
        const float half = turns[ reference.nextIntInRange( 0u, 3u ) ] * 0.5f;
        const Quaternion expected =
            multiply( placement.placerOrientation, Quaternion{ 0.0f, std::sin( half ), 0.0f, std::cos( half ) } );
        ImpactBuilder turned;
        EXPECT_EQ( run( startPlaceProp( &turned, false, AffiliationSelector_Enemy, &source ), voxelSelections( { floor } ) ),
                   ImpactExecutionState_Running );
        ASSERT_EQ( spawner.spawned.size(), 2u );
        EXPECT_FLOAT_EQ( spawner.spawned[ 1 ].position.y, 10.0f );  // the picked voxel
        EXPECT_EQ( spawner.spawned[ 1 ].affiliation, int32_t( Affiliation_Enemy ) );
        expectQuaternion( spawner.spawned[ 1 ].orientation, expected, "random turn" );
    }

    // Every refusal fails the impact without spawning anything; a fitting entry without a prop ends the search.
    TEST_F( PropNodes, PlacePropFailsWhenNothingCanBePlaced )
    {
        ServerItemInfo bare = lampItem;
        ItemSpawnInfo emptyProp[ 1 ] = {};
        emptyProp[ 0 ].typeId = ItemSpawnInfoType_Prop;
        ServerItemInfo noEntries = lampItem;
        noEntries.spawnInfos = { emptyProp, 1u };
        // bare keeps only the equipment entry, and noEntries has a prop entry with an empty list.
        bare.spawnInfos = { lampSpawnInfos, 1u };  // equipment only
        // A fitting entry that names no prop ahead of one that would do.
        PropSpawnInfo zeroFirstProps[ 2 ] = {};
        zeroFirstProps[ 0 ].blockingConfig.flags = FloorFlag;
        zeroFirstProps[ 1 ].entityTemplate = LampTemplate;
        zeroFirstProps[ 1 ].blockingConfig.flags = FloorFlag;
        ItemSpawnInfo zeroFirstInfo[ 1 ] = {};
        zeroFirstInfo[ 0 ].typeId = ItemSpawnInfoType_Prop;
        zeroFirstInfo[ 0 ].propSpawnInfo = { zeroFirstProps, 2u };
        ServerItemInfo zeroFirst = lampItem;
        zeroFirst.spawnInfos = { zeroFirstInfo, 1u };
        struct Case
        {
            const char* pName;
            bool withSource;
            const ServerItemInfo* pItem;
            uint64_t count;  // of the one element given
            VoxelSelection element;
            std::vector< uint32_t > fitting;
            bool refuseSpawn;
            const char* pLine;
        };
        // Below the picked voxel lies a ceiling, which only the template-0 entry takes.
        const VoxelSelection ceiling = { at( 5u, 10u, 5u ), at( 5u, 9u, 5u ) };
        const VoxelSelection floor = { at( 5u, 10u, 5u ), at( 5u, 11u, 5u ) };
        const std::vector< uint32_t > all = { FloorFlag, WallFlag, CeilingFlag | FloorFlag };
        // Only the missing source prints a line; every other refusal fails silently. The three
        // template cases each end at a fitting entry that names no prop, even where a later entry
        // would fit.
        const Case cases[] = {
            { "empty input", true, &lampItem, 0u, floor, all, false, nullptr },
            { "no source", false, &lampItem, 1u, floor, all, false, "[PlaceProp] No impact user data provided.\n" },
            { "no item", true, nullptr, 1u, floor, all, false, nullptr },
            { "no prop spawn info", true, &bare, 1u, floor, all, false, nullptr },
            { "no prop entries", true, &noEntries, 1u, floor, all, false, nullptr },
            { "nothing fits", true, &lampItem, 1u, floor, {}, false, nullptr },
            { "fitting entry without template", true, &lampItem, 1u, ceiling, all, false, nullptr },
            { "only the entry without template fits", true, &lampItem, 1u, floor, { CeilingFlag | FloorFlag },
              false, nullptr },
            { "template 0 before a later fit", true, &zeroFirst, 1u, floor, all, false, nullptr },
            { "spawn refused", true, &lampItem, 1u, floor, all, true, nullptr },
            { "no neighbour", true, &lampItem, 1u, VoxelSelection{ at( 5u, 10u, 5u ), InvalidVoxelIndex }, all, false,
              nullptr },
        };
        for( const Case& entry : cases )
        {
            test::TraceRecorder traces;
            placement.fittingFlags = entry.fitting;
            // A refused spawn records nothing, so the final check sees no spawn from any case.
            spawner.refuse = entry.refuseSpawn;
            const ImpactSourceData source = makeVoxelSource( entry.pItem );
            ImpactBuilder builder;
            const impactsystem::ImpactId id =
                startPlaceProp( &builder, true, AffiliationSelector_Neutral, entry.withSource ? &source : nullptr );
            // A count of 0 with a valid pointer is the empty input case.
            EXPECT_EQ( run( id, ImpactDataArray{ VoxelSelection::SignatureCrc, &entry.element, entry.count } ),
                       ImpactExecutionState_Failed )
                << entry.pName;
            std::vector< std::string > lines;
            for( const test::TraceRecorder::Text& text : traces.texts )
            {
                if( text.level == TraceLevel_Error )
                {
                    lines.push_back( text.text );
                }
            }
            EXPECT_EQ( lines, entry.pLine != nullptr ? std::vector< std::string >{ entry.pLine }
                                                     : std::vector< std::string >{} )
                << entry.pName;
            system.stopImpact( id );
            forgetNodeLines( EditingOwner );
        }
        // Across all eleven cases no prop was spawned and no child ran.
        EXPECT_TRUE( spawner.spawned.empty() );
        EXPECT_EQ( ChildProbe::runs, 0u );
    }
}  // namespace quor
