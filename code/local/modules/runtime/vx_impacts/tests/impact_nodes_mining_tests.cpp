/*
 * Tests the mining and destroy-block impact nodes by running small impact descriptions through the
 * node fixture against in-memory fakes for voxels, rights, props, templates and spawning.
 * MiningNodes wires these fakes into the fixture's context. In SetUp it also binds a real
 * ServerMiningSystem to an efficiency table and block types built there. Each test sets voxels and
 * props, builds a description whose node has a ChildProbe child, and runs it on an array of
 * VoxelSelection elements. It then reads back the Lua formula's recorded calls, the traces, the
 * mining system's entries or, after dispatching events, its results. Two tests call the blast
 * damage and centre-snapping helpers directly.
 */
#include "vx_impacts/sources/global/impact_nodes_mining.h"
#include "vx_impacts/sources/global/impact_source_data.h"

#include "impact_node_fixture.h"

#include "server_components/sources/global/position_provider.h"
#include "vx_world/sources/global/mining_system.h"
#include "vx_world/sources/global/voxel_placement.h"
#include "vx_world_testsupport/sources/global/vx_world_test_support.h"

#include "testsupport/sources/global/trace_recorder.h"

#include <cmath>
#include <map>
#include <memory>

namespace quor
{
    namespace
    {
        using test::ChildProbe;

        constexpr uint32_t MiningNodeType = 0x68629e9cu;
        constexpr uint32_t DestroyBlockNodeType = 0xe64e2b54u;
        // The only entity the prop world gives a transform for; the tests pass it to start both as
        // spawner and as target.
        constexpr EntityId MiningOwner = 1u;
        constexpr uint8_t MinedStone = 1u;
        // A voxel type used where props stand; SetUp gives it no block-type entry, so only the
        // prop maps decide whether it is mined.
        constexpr uint8_t MinedPropVoxel = 251u;
        // Links the pickaxe item to its tool entry: SetUp sets the item's itemId to this value,
        // and the tool entry carries it with efficiency 2.5.
        constexpr uint32_t MiningPickaxeId = 0x10u;

        // The island's voxels for the nodes: the chunk fixture's, with the rights a test sets.
        class MiningVoxelEditor final : public IslandVoxelEditor
        {
          public:
            // Reads voxel types straight from the fixture's chunks. The pointer is not owned; in
            // MiningNodes the chunk fixture is declared before the editor, so it exists first.
            explicit MiningVoxelEditor( test::ChunkFixture* pFixture ) : pWorld( pFixture ) {}
            test::ChunkFixture* pWorld;
            // allowChange answers both add and change queries; allowIsland answers the
            // whole-island query.
            bool allowChange = true;
            bool allowIsland = true;
            // Each change or island query appends a line such as "change <index> <user>" or
            // "island <user>" in call order, so tests can see which rights were asked and for
            // whom; add queries are not recorded.
            std::vector< std::string > checks;

            uint8_t getVoxelType( VoxelIndex index ) override { return pWorld->chunks.getVoxel( index ); }
            bool canAddVoxelAt( VoxelIndex, uint16_t ) override { return allowChange; }
            bool canChangeVoxelAt( VoxelIndex index, uint16_t user ) override
            {
                checks.push_back( "change " + std::to_string( index ) + " " + std::to_string( user ) );
                return allowChange;
            }
            bool canUserModifyIsland( uint32_t user ) override
            {
                checks.push_back( "island " + std::to_string( user ) );
                return allowIsland;
            }
            // The write methods do nothing, so the editor never alters the fixture's voxels.
            void setVoxel( uint8_t, VoxelIndex ) override {}
            void removeVoxel( VoxelIndex, uint16_t ) override {}
            void setBlockAtIndex( uint8_t, VoxelIndex, uint16_t ) override {}
        };

        // Props by voxel: which entity holds it and whether its blocking shape may be mined; the owner stands at
        // a fixed pose.
        class MiningPropWorld final : public PositionProvider
        {
          public:
            // props maps a voxel to the entity blocking it. mineable says whether that entity's
            // blocking state is active, and an entity missing from it counts as not mineable.
            std::map< VoxelIndex, EntityId > props;
            std::map< EntityId, bool > mineable;
            Vector3 ownerPosition = {};

            // Answers only for MiningOwner, with ownerPosition and the identity rotation; any
            // other id returns false and leaves the outputs untouched. The orientation pointer may
            // be null.
            bool getEntityTransform( Vector3* pPosition, Quaternion* pOrientation, EntityId id, uint32_t ) override
            {
                if( id != MiningOwner )
                {
                    return false;
                }
                *pPosition = ownerPosition;
                if( pOrientation != nullptr )
                {
                    *pOrientation = Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
                }
                return true;
            }
            // A voxel without an entry yields InvalidEntityId, meaning no prop stands there.
            EntityId getBlockingEntityAtBlockIndex( ProviderVoxelIndex index ) override
            {
                const auto found = props.find( index );
                return found != props.end() ? found->second : InvalidEntityId;
            }
            bool isBlockingStateActive( EntityId id ) override
            {
                const auto found = mineable.find( id );
                return found != mineable.end() && found->second;
            }
        };

        // Maps entity ids to template CRCs, with 0 for unknown entities. In the first test, entity
        // 31 reports 0x4444, which the mining system's warning prints in decimal as 17476.
        class MiningPropTemplates final : public EntityConfigProvider
        {
          public:
            std::map< EntityId, uint32_t > templates;
            uint32_t getEntityTemplateCrc( EntityId id ) override
            {
                const auto found = templates.find( id );
                return found != templates.end() ? found->second : 0u;
            }
        };

        // Hands out ids 200, 201, ... from spawn descriptions and counts them; plain createEntity
        // always returns InvalidEntityId.
        class MiningSpawnCounter final : public EntitySpawner
        {
          public:
            uint32_t spawned = 0u;
            EntityId createEntity( uint32_t, const CreationParameter* ) override { return InvalidEntityId; }
            EntityId createEntityFromSpawnDescription( const EntitySpawnDescription& ) override
            {
                return EntityId( 200u + spawned++ );
            }
            void destroyEntity( EntityId, bool ) override {}
            const EntityRecord* getEntityRecord( const EntityRecord**, EntityId ) override { return nullptr; }
        };

        // Morton-encoded index of integer voxel coordinates, used both to key the prop map and to
        // build selections.
        VoxelIndex minedAt( uint32_t x, uint32_t y, uint32_t z ) { return encodeVoxelMortonIndexInteger( x, y, z ); }

        // SetUp hands the addresses of these members to the fixture's context and to the mining
        // system, which keep them for the rest of the test.
        class MiningNodes : public test::NodeFixture
        {
          protected:
            test::ChunkFixture world;
            MiningVoxelEditor editor{ &world };
            MiningPropWorld props;
            MiningPropTemplates templates;
            MiningSpawnCounter spawner;
            ServerMiningSystem mining;
            // The table, stone's entry and the pickaxe's tool entry are linked by {pointer, count}
            // pairs in SetUp, so they all point into this fixture.
            MiningEfficiencyTable table = {};
            BlockEfficiencyEntry stoneEntry = {};
            ToolEfficiencyEntry pickaxe = { MiningPickaxeId, 2.5f };
            ServerItemInfo pickaxeItem = {};
            // The block types' impact descriptions: stone has a hardness of 10.
            std::unique_ptr< ServerBlockTypes > pBlockTypes = std::make_unique< ServerBlockTypes >();
            // Read as stone's hardness through the impact description chain built in SetUp.
            // Because the attribute points into this array, a test can change the value between
            // runs without rebuilding anything.
            float stoneHardness[ 1 ] = { 10.0f };
            AttributeDescription stoneAttributes[ 1 ] = {};
            ImpactDescription stoneDescription = {};
            ImpactDescriptionGenericResource stoneResource = {};

            // Chains to the base SetUp first, then points the context at the fakes. Stone's
            // hardness is reached through attributes, then description, then generic resource,
            // then the MinedStone block type. bind comes last, after the table and block types it
            // is given are filled in.
            void SetUp() override
            {
                test::NodeFixture::SetUp();
                context.pWorldSync = &editor;
                context.pPositionProvider = &props;
                context.pEntityConfigProvider = &templates;
                context.pMiningSystem = &mining;
                stoneEntry.voxelType = MinedStone;
                stoneEntry.tools = { &pickaxe, 1u };
                stoneEntry.defaultEfficiency = 0.5f;
                table.blockEntries = { &stoneEntry, 1u };
                stoneAttributes[ 0 ].attribute.fullname = HardnessAttributeNameId;
                stoneAttributes[ 0 ].initialValues = { stoneHardness, 1u };
                stoneDescription.attributes = { stoneAttributes, 1u };
                stoneResource.pData = &stoneDescription;
                pBlockTypes->types[ MinedStone ].impactDescription.pResource = &stoneResource;
                MiningSystemServices services;
                services.pSpawner = &spawner;
                services.pEventSystem = &events.system;
                services.pVoxelWorld = &world.chunks;
                services.pEfficiencyTable = &table;
                services.pBlockTypes = pBlockTypes.get();
                mining.bind( services );
                pickaxeItem.itemId = MiningPickaxeId;
                pickaxeItem.name = "pickaxe";
            }

            // Builds a one-node description: the mining node at index 0 with the formula's handle,
            // and a ChildProbe child so tests can see whether and with what input the children
            // ran.
            const ImpactDescription* describeMining( ImpactBuilder* pBuilder, const test::NodeScript& formula )
            {
                MineImpactNodeConfig config = {};
                config.formula = formula.handle;
                const uint16_t node = test::addConfigNode( pBuilder, 0u, MiningNodeType, config );
                pBuilder->addNode( node, ChildProbe::TypeId );
                return pBuilder->finish( 0x3133u, "mining", false );
            }

            // Same shape for the destroy-block node, with the given config.
            const ImpactDescription* describeBlast( ImpactBuilder* pBuilder, const DestroyBlockImpactNodeConfig& config )
            {
                const uint16_t node = test::addConfigNode( pBuilder, 0u, DestroyBlockNodeType, config );
                pBuilder->addNode( node, ChildProbe::TypeId );
                return pBuilder->finish( 0x3134u, "blast", false );
            }

            // Copies the Lua global table "calls" (1-based, in append order) into strings and then
            // sets the global to nil, so each read returns only the calls since the previous read.
            // When nothing was recorded, the global is not a table and the result is empty. The
            // single final pop balances the getglobal in both cases.
            std::vector< std::string > formulaCalls()
            {
                std::vector< std::string > calls;
                lua_getglobal( lua.pState, "calls" );
                if( lua_istable( lua.pState, -1 ) )
                {
                    const lua_Integer count = lua_Integer( lua_rawlen( lua.pState, -1 ) );
                    for( lua_Integer index = 1; index <= count; ++index )
                    {
                        lua_rawgeti( lua.pState, -1, index );
                        calls.push_back( lua_tostring( lua.pState, -1 ) );
                        lua_pop( lua.pState, 1 );
                    }
                }
                lua_pop( lua.pState, 1 );
                lua_pushnil( lua.pState );
                lua_setglobal( lua.pState, "calls" );
                return calls;
            }
        };

        // Records what the formula gets: whether the mining entity has an impact object, the efficiency, zOrder,
        // voxel type, adjacent voxel and inventory slot.
        const char* const MiningRecordingFormula =
            "function mining( miningImpact, impact, centre, efficiency, zOrder, voxelType, adjacent, slot )\n"
            "  calls = calls or {}\n"
            "  calls[ #calls + 1 ] = string.format( '%.2f %d %d %d %d %s', efficiency, zOrder, voxelType, adjacent,\n"
            "                                       slot, centre:__tostring() )\n"
            "end\n";

        // Tags the elements with VoxelSelection's signature CRC and passes their data pointer and
        // count; the tests keep the vector as a local that outlives the run.
        ImpactDataArray miningSelections( const std::vector< VoxelSelection >& elements )
        {
            return ImpactDataArray{ VoxelSelection::SignatureCrc, elements.data(), elements.size() };
        }
    }  // namespace

    // Every element on its own: an invalid one is traced and skipped, air and props that may not be mined are
    // traced and skipped, a block gets the pickaxe's efficiency from the table, a mineable prop the default 1.0 with
    // the missing-template warning; each mined element gets a mining entry, and the children run once with the
    // whole input.
    TEST_F( MiningNodes, EachElementIsMinedOrSkippedWithItsLine )
    {
        // Stone at x=2 and prop voxels at x=3 and x=4; x=5 is left unset for the air element.
        world.set( 2u, 1u, 1u, MinedStone );
        world.set( 3u, 1u, 1u, MinedPropVoxel );
        world.set( 4u, 1u, 1u, MinedPropVoxel );
        // Prop 30 has no mineable entry and is skipped. Prop 31 is mineable, but its template is
        // missing from the efficiency table, hence efficiency 1.00 and the template warning.
        props.props[ minedAt( 3u, 1u, 1u ) ] = 30u;
        props.props[ minedAt( 4u, 1u, 1u ) ] = 31u;
        props.mineable[ 31u ] = true;
        templates.templates[ 31u ] = 0x4444u;
        test::NodeScript formula( MiningRecordingFormula );
        ImpactSourceData source = {};
        // With item info, stone gets the pickaxe's 2.5 from its tool entry instead of the 0.5
        // default, and slot 3 is passed on to every formula call.
        source.pItemInfo = &pickaxeItem;
        source.inventorySlotIndex = 3u;
        // Elements are {zOrder, adjacent}: an invalid one, stone with the voxel at (2, 2, 1) as
        // adjacent, air, the unmineable prop, and the mineable prop with adjacent 7.
        const std::vector< VoxelSelection > input = { { InvalidVoxelIndex, 0u },
                                                      { minedAt( 2u, 1u, 1u ), minedAt( 2u, 2u, 1u ) },
                                                      { minedAt( 5u, 1u, 1u ), 0u },
                                                      { minedAt( 3u, 1u, 1u ), 0u },
                                                      { minedAt( 4u, 1u, 1u ), 7u } };
        test::TraceRecorder traces;
        ImpactBuilder builder;
        // The mining node leaves the impact Running after this input, whereas the destroy-block
        // node finishes.
        EXPECT_EQ( run( start( describeMining( &builder, formula ), MiningOwner, MiningOwner, &source, sizeof( source ) ),
                        miningSelections( input ) ),
                   ImpactExecutionState_Running );
        const std::vector< std::string > calls = formulaCalls();
        ASSERT_EQ( calls.size(), 2u );
        // Worked line: efficiency 2.50, stone's zOrder, voxel type 1, the adjacent index, slot 3,
        // and the voxel's centre, which is each coordinate plus 0.5.
        EXPECT_EQ( calls[ 0 ], "2.50 " + std::to_string( minedAt( 2u, 1u, 1u ) ) + " 1 " +
                                   std::to_string( minedAt( 2u, 2u, 1u ) ) + " 3 Vector3( 2.50, 1.50, 1.50 )" );
        // The prop's call reports voxel type 0 rather than MinedPropVoxel, efficiency 1.00 and
        // centre (4.5, 1.5, 1.5).
        EXPECT_EQ( calls[ 1 ], "1.00 " + std::to_string( minedAt( 4u, 1u, 1u ) ) + " 0 7 3 Vector3( 4.50, 1.50, 1.50 )" );
        EXPECT_EQ( traces.count( "[Mining] Invalid zOrder for mining.\n" ), 1u );
        EXPECT_EQ( traces.count( "No Temp Mining Entity\n" ), 1u );  // once per interval and entity
        EXPECT_EQ( traces.count( "[ MiningSystem ] Template 17476 not found in efficiencyTable!" ), 1u );
        // Two mined elements give two temporary entities from the spawn counter, ids 200 and 201.
        EXPECT_EQ( spawner.spawned, 2u );
        // Entry 0 belongs to the stone and entry 1 to prop 31; the owner's player entry is the
        // last one made.
        EXPECT_EQ( mining.getEntry( 0u )->zOrder, minedAt( 2u, 1u, 1u ) );
        EXPECT_EQ( mining.getEntry( 1u )->minedEntity, 31u );
        EXPECT_EQ( mining.getPlayerEntry( MiningOwner ), mining.getEntry( 1u ) );
        // The probe sees all five elements, skipped ones included.
        EXPECT_EQ( ChildProbe::runs, 1u );
        EXPECT_EQ( ChildProbe::lastCount, input.size() );
        // The rights are asked for the impact's original spawner, per element.
        EXPECT_EQ( editor.checks.front(), "change " + std::to_string( minedAt( 2u, 1u, 1u ) ) + " 9" );
    }

    // Without source data, the formula gets 1.00, neither the pickaxe's 2.5 nor stone's 0.5
    // default, and the slot arrives as 65535.
    TEST_F( MiningNodes, WithoutSourceDataTheFormulaGetsFullEfficiencyAndNoSlot )
    {
        world.set( 2u, 1u, 1u, MinedStone );
        test::NodeScript formula( MiningRecordingFormula );
        ImpactBuilder builder;
        const std::vector< VoxelSelection > input = { { minedAt( 2u, 1u, 1u ), 5u } };
        run( start( describeMining( &builder, formula ), MiningOwner, MiningOwner ), miningSelections( input ) );
        const std::vector< std::string > calls = formulaCalls();
        ASSERT_EQ( calls.size(), 1u );
        EXPECT_EQ( calls[ 0 ], "1.00 " + std::to_string( minedAt( 2u, 1u, 1u ) ) + " 1 5 65535 Vector3( 2.50, 1.50, 1.50 )" );
    }

    // Without the rights nothing is mined; a prop that may not be mined is mined when the session lets everything be
    // mined, except the one template that never is.
    TEST_F( MiningNodes, RightsAndTheEverythingIsMinableSetting )
    {
        world.set( 3u, 1u, 1u, MinedPropVoxel );
        world.set( 4u, 1u, 1u, MinedPropVoxel );
        props.props[ minedAt( 3u, 1u, 1u ) ] = 30u;
        props.props[ minedAt( 4u, 1u, 1u ) ] = 31u;
        // Neither prop has a mineable entry, so both count as not mineable; 30 has an ordinary
        // template and 31 the never-mined one.
        templates.templates[ 30u ] = 0x5555u;
        templates.templates[ 31u ] = NeverMinedPropTemplate;
        test::NodeScript formula( MiningRecordingFormula );
        const std::vector< VoxelSelection > input = { { minedAt( 3u, 1u, 1u ), 0u }, { minedAt( 4u, 1u, 1u ), 0u } };

        ImpactBuilder builder;
        const ImpactDescription* pDescription = describeMining( &builder, formula );
        // Plain settings: neither prop is mineable, so no formula call is made.
        run( start( pDescription, MiningOwner, MiningOwner ), miningSelections( input ) );
        EXPECT_TRUE( formulaCalls().empty() );

        // The setting alone does not help while the change right is refused: no call and no entity
        // spawned.
        context.serverSetting = SessionGameplaySettingsMask_EverythingIsMinable;
        editor.allowChange = false;
        run( start( pDescription, MiningOwner, MiningOwner ), miningSelections( input ) );
        EXPECT_TRUE( formulaCalls().empty() );
        EXPECT_EQ( spawner.spawned, 0u );

        // With the right granted, only prop 30 is mined; 31 stays out even under the setting.
        editor.allowChange = true;
        run( start( pDescription, MiningOwner, MiningOwner ), miningSelections( input ) );
        const std::vector< std::string > calls = formulaCalls();
        ASSERT_EQ( calls.size(), 1u );
        // Compares only efficiency and zOrder: the search for a space starts at 5, past "1.00 ",
        // so it stops right after the zOrder.
        EXPECT_EQ( calls[ 0 ].substr( 0, calls[ 0 ].find( ' ', 5u ) ), "1.00 " + std::to_string( minedAt( 3u, 1u, 1u ) ) );
        EXPECT_EQ( mining.getEntry( 0u )->minedEntity, 30u );
    }

    // With minimum 5 and maximum 20, the damage falls linearly over the reach and is clamped to 5
    // at and past it; 2 of 4 gives 20 - 15 * 2 / 4 = 12.5. A reach of 0 gives 20 only at distance
    // 0, and a negative or NaN reach gives the minimum.
    TEST( BlastDamage, FallsFromTheCentreToTheReachAndSurvivesAZeroReach )
    {
        struct Case
        {
            float maxDistance;
            float distance;
            float expected;
        };
        const Case cases[] = { { 4.0f, 0.0f, 20.0f }, { 4.0f, 2.0f, 12.5f }, { 4.0f, 4.0f, 5.0f }, { 4.0f, 9.0f, 5.0f },
                               { 0.0f, 0.0f, 20.0f }, { 0.0f, 0.5f, 5.0f },  { -1.0f, 3.0f, 5.0f } };
        for( const Case& c : cases )
        {
            const float damage = computeBlastDamage( 5.0f, 20.0f, c.maxDistance, c.distance );
            EXPECT_FLOAT_EQ( damage, c.expected ) << c.maxDistance << " " << c.distance;
        }
        EXPECT_FLOAT_EQ( computeBlastDamage( 5.0f, 20.0f, std::nanf( "" ), 1.0f ), 5.0f );
    }

    // Radius 1.5 moves each coordinate to its voxel's centre (floor plus 0.5: 3.2 to 3.5, 7.7 to
    // 7.5, -0.5 stays). Radii 1, 2 and 1.75 round each coordinate to the nearest corner instead.
    TEST( BlastDamage, TheRadiusSnapsTheCentreToAVoxelCentreOrCorner )
    {
        const Vector3 centre{ 3.2f, -0.5f, 7.7f, 0.0f };
        const Vector3 toCentre = snapBlastCentre( centre, 1.5f );
        EXPECT_EQ( toCentre.x, 3.5f );
        EXPECT_EQ( toCentre.y, -0.5f );
        EXPECT_EQ( toCentre.z, 7.5f );
        for( const float radius : { 1.0f, 2.0f, 1.75f } )
        {
            const Vector3 toCorner = snapBlastCentre( centre, radius );
            EXPECT_EQ( toCorner.x, 3.0f );
            EXPECT_EQ( toCorner.y, -1.0f );  // halves away from zero
            EXPECT_EQ( toCorner.z, 8.0f );
        }
    }

    // The voxel at the blast centre takes the whole damage and goes; one at the reach takes the least, which does
    // not reach its hardness; a hardness equal to the damage still goes. The impact finishes and no child runs.
    TEST_F( MiningNodes, DestroyBlockPostsWhatTheBlastBreaks )
    {
        // Stone next to the centre at (2, 1, 2), within the reach at (2, 1, 4), and beyond it at
        // (6, 1, 2).
        world.set( 2u, 1u, 2u, MinedStone );
        world.set( 6u, 1u, 2u, MinedStone );
        world.set( 2u, 1u, 4u, MinedStone );
        props.ownerPosition = Vector3{ 2.4f, 1.0f, 2.4f, 0.0f };
        // Damage falls from 12 at the centre to 2 at 4 units.
        DestroyBlockImpactNodeConfig config = {};
        config.minDamage = 2.0f;
        config.maxDamage = 12.0f;
        config.maxDistance = 4.0f;
        // Results reach the mining system through the event system, so they are counted only after
        // dispatchEvents.
        events.system.addHandler( &mining );
        ImpactBuilder builder;
        const std::vector< VoxelSelection > input = {
            { minedAt( 2u, 1u, 2u ), 0u }, { minedAt( 6u, 1u, 2u ), 0u }, { InvalidVoxelIndex, 0u }, { minedAt( 2u, 1u, 4u ), 0u } };
        // Without a collider the centre is the owner's position rounded to a corner: (2, 1, 2). The first voxel's
        // point (2.5, 1, 2.5) is 0.71 away: 10.2 >= 10; the fourth is 2.55 away: 5.6 < 10; the second is past the reach.
        EXPECT_EQ( run( start( describeBlast( &builder, config ), MiningOwner, MiningOwner ), miningSelections( input ) ),
                   ImpactExecutionState_Finished );
        // The node finishes and runs no child, unlike the mining node.
        EXPECT_EQ( ChildProbe::runs, 0u );
        events.system.dispatchEvents();
        ASSERT_EQ( mining.getResultCount(), 1u );
        EXPECT_EQ( mining.getResults()[ 0 ].zOrder, minedAt( 2u, 1u, 2u ) );
        // A plain voxel carries no mined entity.
        EXPECT_EQ( mining.getResults()[ 0 ].minedEntityId, InvalidEntityId );
        EXPECT_EQ( mining.getResults()[ 0 ].minedVoxelType, MinedStone );
        EXPECT_EQ( mining.getResults()[ 0 ].result, uint32_t( MiningResult_Destroyed ) );
        // Cleared so the next counts start from zero.
        mining.clearResults();

        // A hardness equal to the damage destroys: 12 at the centre.
        stoneHardness[ 0 ] = 12.0f;
        // The owner stands on the first voxel's point; with maxDistance 0, only distance 0 would
        // give the full 12.
        props.ownerPosition = Vector3{ 2.5f, 1.0f, 2.5f, 0.0f };
        config.maxDistance = 0.0f;  // guarded: no division by zero
        // A new builder for each run, so each description is built from the changed config.
        ImpactBuilder exact;
        EXPECT_EQ( run( start( describeBlast( &exact, config ), MiningOwner, MiningOwner ), miningSelections( input ) ),
                   ImpactExecutionState_Finished );
        events.system.dispatchEvents();
        EXPECT_EQ( mining.getResultCount(), 0u );  // the corner (3, 1, 3) is 0.71 from the point: the least damage
        // Hardness 2 equals the minimum damage, so every valid voxel goes, even the one past the
        // reach: three results.
        stoneHardness[ 0 ] = 2.0f;
        ImpactBuilder weak;
        run( start( describeBlast( &weak, config ), MiningOwner, MiningOwner ), miningSelections( input ) );
        events.system.dispatchEvents();
        EXPECT_EQ( mining.getResultCount(), 3u );
        events.system.removeListener( &mining );
    }

    // With the island right refused, the node fails before any per-voxel change query, so the
    // island check is the only one recorded.
    TEST_F( MiningNodes, DestroyBlockFailsWhenTheSpawnerMayNotChangeTheIsland )
    {
        world.set( 2u, 1u, 2u, MinedStone );
        editor.allowIsland = false;
        DestroyBlockImpactNodeConfig config = {};
        config.maxDamage = 100.0f;
        ImpactBuilder builder;
        const std::vector< VoxelSelection > input = { { minedAt( 2u, 1u, 2u ), 0u } };
        EXPECT_EQ( run( start( describeBlast( &builder, config ), MiningOwner, MiningOwner ), miningSelections( input ) ),
                   ImpactExecutionState_Failed );
        EXPECT_EQ( editor.checks, std::vector< std::string >{ "island 9" } );
        // Dispatching with the mining system attached shows that no destruction reached it.
        events.system.addHandler( &mining );
        events.system.dispatchEvents();
        events.system.removeListener( &mining );
        EXPECT_EQ( mining.getResultCount(), 0u );
    }
}  // namespace quor
