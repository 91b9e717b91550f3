/*
 * Checks the voxel-selection impact nodes and their helper math: where a sphere's centre snaps,
 * where a point ring starts, when a pick is taken or replaced by its fallback, which voxels a
 * collider shape selects or sweeps through, and how the type, area, circle and valid-point nodes
 * pass elements on. The fixture builds a 64-cube of chunk storage and a collision system on the
 * base fixture's allocator and hands both to the impact context. Each test describes or builds an
 * impact whose node has an ElementProbe child, starts it with owner, target and optional source
 * data, and runs it with an input array. It then reads what the probe recorded: one entry of
 * ElementProbe::voxels or ElementProbe::points per child run.
 */
#include "vx_impacts/sources/global/impact_nodes_voxel_selection.h"
#include "vx_impacts/sources/global/impact_source_data.h"

#include "impact_selection_fixture.h"

#include "collision/sources/global/coll_system.h"
#include "vx_world/sources/global/chunk_storage.h"
#include "vx_world/sources/global/session_gameplay_settings.h"
#include "vx_world/sources/global/voxel_index.h"

#include <cmath>

namespace quor
{
    namespace
    {
        using impactsystem::ImpactId;
        using test::ChildProbe;
        using test::ElementProbe;
        using test::makeTargetElement;

        // Node type ids handed to describe and addConfigNode; each one picks the node the builder
        // creates.
        constexpr uint32_t SelectVoxelType = 0x193687f0u;
        constexpr uint32_t SelectVoxelShapeType = 0x3f40eca2u;
        constexpr uint32_t VoxelTypeFilterType = 0x918a26beu;
        constexpr uint32_t GetPositionInIslandAreaType = 0xd43b47a3u;
        constexpr uint32_t CircleType = 0x194c7db3u;
        constexpr uint32_t ValidPointsType = 0x382b18f3u;

        constexpr EntityId VoxelOwner = 1u;
        constexpr EntityId VoxelTarget = 2u;
        // Any non-zero type marks a voxel as filled in these tests; voxels never written read as
        // type 0, which the type filter test relies on.
        constexpr uint8_t Stone = 7u;

        // The island's voxels (64 x 64 x 64) and a collision system over them for the shapes' bounds.
        class VoxelSelectionNodes : public test::SelectionNodeFixture
        {
          protected:
            ChunkHandler chunks;
            CollSystem collision;

            // The base SetUp must run first, because the allocator, event system and positions
            // used below belong to the base fixture; chunks needs its allocator before create, and
            // the collision system is constructed before it is created. An ASSERT failure here
            // stops the test before any node runs.
            void SetUp() override
            {
                test::SelectionNodeFixture::SetUp();
                chunks.pAllocator = &allocator;
                ASSERT_TRUE( chunks.create( IslandSize{ 64u, 64u, 64u } ) );
                collision.construct();
                ASSERT_TRUE( collision.create( &allocator, &events.system, &positions, nullptr ) );
                // Nodes reach the voxel world and collision only through these context pointers,
                // so they must be set before any impact starts.
                context.pVoxelWorld = &chunks;
                context.pCollSystem = &collision;
            }
            // Tears down in the reverse order of SetUp: the collision system over the chunks goes
            // first, and the base fixture, which owns the allocator both use, goes last.
            void TearDown() override
            {
                collision.destroy();
                chunks.destroy();
                test::SelectionNodeFixture::TearDown();
            }
            // Writes one voxel by Morton index: the index picks the chunk, which is created on
            // demand, and the offset inside it. An ASSERT failure returns only from this helper,
            // so the calling test keeps running.
            void setVoxel( uint32_t x, uint32_t y, uint32_t z, uint8_t type )
            {
                const VoxelIndex index = encodeVoxelMortonIndexInteger( x, y, z );
                ChunkRecord* pChunk = chunks.getOrCreateChunk( getChunkIndex( index ) );
                ASSERT_NE( pChunk, nullptr );
                pChunk->voxels[ getVoxelOffsetInChunk( index ) ] = type;
            }
            // Fills the cube [low, high) on all three axes; for 2..20 that is 18 x 18 x 18 = 5832
            // voxels, one setVoxel call each.
            void fillBox( uint32_t low, uint32_t high, uint8_t type )
            {
                for( uint32_t x = low; x < high; ++x )
                {
                    for( uint32_t y = low; y < high; ++y )
                    {
                        for( uint32_t z = low; z < high; ++z )
                        {
                            setVoxel( x, y, z, type );
                        }
                    }
                }
            }
        };

        // Builds source data carrying only a pick record: the picked voxel, its adjacent voxel,
        // the fallback used when the pick is empty, the cursor, no entity, and the pass flag the
        // SelectVoxel node checks.
        ImpactSourceData makePick( uint32_t picked, uint32_t adjacent, uint32_t fallback, const Vector3& cursor,
                                   bool pass = true )
        {
            ImpactSourceData source = {};
            writeImpactSourcePick( &source, ImpactSourcePick{ picked, adjacent, fallback, cursor, InvalidEntityId, pass } );
            return source;
        }

        // A collider list of one sphere of the radius with no offset, looking for solid voxels.
        struct OneSphere
        {
            SphereColliderData sphere = {};
            uint32_t offset = 0u;
            SelectBlockShapeImpactNodeConfig config = {};

            // The config's collider spans point at this object's own sphere and offset, so a
            // OneSphere must stay in place while its config is used; a copy would still point at
            // the original's members.
            explicit OneSphere( float radius )
            {
                sphere.type = SphereColliderData::SignatureCrc;
                // Every checkAgainst bit is set, so no category is masked out of the shape's
                // tests.
                sphere.flags.checkAgainst = 0xffffffffu;
                sphere.radius = radius;
                config.collider.list = { &sphere, 1u };
                config.collider.offsets = { &offset, 1u };
            }
        };
    }  // namespace

    TEST( VoxelSelectionMath, SphereCentreSnapsToVoxelCentreOrCorner )
    {
        const Vector3 owner{ 10.3f, 5.0f, 7.8f, 0.0f };
        // Radius 1.0 lands on the nearest corner: 10.3 goes to 10 and 7.8 to 8.
        const Vector3 corner = snapSphereCentre( owner, 1.0f );
        EXPECT_EQ( corner.x, 10.0f );
        EXPECT_EQ( corner.y, 5.0f );
        EXPECT_EQ( corner.z, 8.0f );
        // Radius 1.5 lands on the centre of the voxel holding the point: 10.3 goes to 10.5 and 7.8
        // to 7.5.
        const Vector3 centre = snapSphereCentre( owner, 1.5f );
        EXPECT_EQ( centre.x, 10.5f );
        EXPECT_EQ( centre.y, 5.5f );
        EXPECT_EQ( centre.z, 7.5f );
        // A fraction above one half snaps to the corner; halves round away from zero.
        const Vector3 wide = snapSphereCentre( Vector3{ 2.5f, 3.49f, 0.5f, 0.0f }, 1.75f );
        EXPECT_EQ( wide.x, 3.0f );
        EXPECT_EQ( wide.y, 3.0f );
        EXPECT_EQ( wide.z, 1.0f );
    }

    TEST( VoxelSelectionMath, CircleStartIndexIsGuardedAndNormalised )
    {
        struct Case
        {
            float offset;
            uint32_t count;
            uint32_t start;
        };
        // The start is offset / (360 / count), rounded to the nearest step and wrapped into [0,
        // count): 350 / 90 = 3.89 rounds to 4 and wraps to 0, -450 / 90 = -5 wraps to 3, and 179 /
        // 180 = 0.99 rounds to 1. A count of 0 and a NaN offset both give 0.
        const Case cases[] = {
            { 90.0f, 4u, 1u },   { 0.0f, 4u, 0u },     { 360.0f, 4u, 0u }, { 350.0f, 4u, 0u },
            { -90.0f, 4u, 3u },  { -450.0f, 4u, 3u },  { 90.0f, 0u, 0u },  { 45.0f, 8u, 1u },
            { NAN, 4u, 0u },     { 179.0f, 2u, 1u },
        };
        for( const Case& test : cases )
        {
            EXPECT_EQ( getCircleStartIndex( test.offset, test.count ), test.start ) << test.offset << " / " << test.count;
        }
    }

    // The reach is compared with the squared distance from the eye: 100 reaches 10 units.
    TEST_F( VoxelSelectionNodes, SelectVoxelComparesTheReachWithTheSquaredDistance )
    {
        // With a half height of 1 above the owner's y of 5, the eye is level with the cursor's y
        // of 6, so only z differs: z 20 is 10 units away (squared 100) and z 20.2 is 10.2 units
        // away (squared 104.04), just beyond the reach.
        positions.place( VoxelOwner, 10.0f, 5.0f, 10.0f );
        positions.halfHeights[ VoxelOwner ] = 1.0f;
        setVoxel( 10u, 6u, 20u, Stone );
        const uint32_t picked = encodeVoxelMortonIndexInteger( 10u, 6u, 20u );
        const uint32_t adjacent = encodeVoxelMortonIndexInteger( 10u, 6u, 19u );
        SelectPickedVoxelImpactNodeConfig config = {};
        config.checkDistance = true;
        const ImpactDescription* pDescription = describe( SelectVoxelType, config );
        struct Case
        {
            float cursorZ;
            bool pass;
            uint64_t count;
        };
        // The cases are: in reach and passed, out of reach, and in reach but with the pick's pass
        // flag cleared, which selects nothing.
        const Case cases[] = { { 20.0f, true, 1u }, { 20.2f, true, 0u }, { 20.0f, false, 0u } };
        for( const Case& test : cases )
        {
            ElementProbe::voxels.clear();
            const ImpactSourceData source = makePick( picked, adjacent, InvalidVoxelIndex,
                                                      Vector3{ 10.0f, 6.0f, test.cursorZ, 0.0f }, test.pass );
            const ImpactId id = start( pDescription, VoxelOwner, VoxelTarget, &source, sizeof( source ) );
            // The node keeps running and still runs the probe once with an empty list when it
            // selects nothing, so every case adds exactly one entry.
            EXPECT_EQ( run( id, none() ), ImpactExecutionState_Running );
            ASSERT_EQ( ElementProbe::voxels.size(), 1u );
            ASSERT_EQ( ElementProbe::voxels[ 0 ].size(), test.count ) << test.cursorZ;
            if( test.count == 1u )
            {
                EXPECT_EQ( ElementProbe::voxels[ 0 ][ 0 ].zOrder, picked );
                EXPECT_EQ( ElementProbe::voxels[ 0 ][ 0 ].zOrderAdjacent, adjacent );
            }
            // Each case starts its own impact, so each is stopped before the next one starts.
            system.stopImpact( id );
        }
        // The session setting lets a pick without the flag through.
        context.serverSetting = SessionGameplaySettingsMask_EverythingIsMinable;
        ElementProbe::voxels.clear();
        const ImpactSourceData source = makePick( picked, adjacent, InvalidVoxelIndex, Vector3{ 10.0f, 6.0f, 20.0f, 0.0f },
                                                  false );
        run( start( pDescription, VoxelOwner, VoxelTarget, &source, sizeof( source ) ), none() );
        EXPECT_EQ( ElementProbe::voxels[ 0 ].size(), 1u );
    }

    TEST_F( VoxelSelectionNodes, SelectVoxelOnAnEmptyPickTakesTheFallback )
    {
        positions.place( VoxelOwner, 10.0f, 5.0f, 10.0f );
        const uint32_t picked = encodeVoxelMortonIndexInteger( 12u, 5u, 10u );  // empty
        // The fallback is not filled either, yet it is selected, so the node does not require a
        // filled voxel there.
        const uint32_t fallback = encodeVoxelMortonIndexInteger( 12u, 4u, 10u );
        // With selectEmpty the empty pick itself is kept with its own adjacent; without it the
        // fallback is selected and the pick becomes its adjacent voxel.
        for( const bool selectEmpty : { false, true } )
        {
            ElementProbe::voxels.clear();
            ImpactBuilder local;
            SelectPickedVoxelImpactNodeConfig config = {};
            config.selectEmpty = selectEmpty;
            local.addNode( test::addConfigNode( &local, 0u, SelectVoxelType, config ), ElementProbe::TypeId );
            // 99 is only a marker adjacent index, so the expectations can tell which adjacent came
            // through.
            const ImpactSourceData source = makePick( picked, 99u, fallback, Vector3{ 12.0f, 5.0f, 10.0f, 0.0f } );
            run( start( local.finish( 1u, "pick", false ), VoxelOwner, VoxelTarget, &source, sizeof( source ) ), none() );
            ASSERT_EQ( ElementProbe::voxels[ 0 ].size(), 1u );
            EXPECT_EQ( ElementProbe::voxels[ 0 ][ 0 ].zOrder, selectEmpty ? picked : fallback );
            EXPECT_EQ( ElementProbe::voxels[ 0 ][ 0 ].zOrderAdjacent, selectEmpty ? 99u : picked );
        }
        // Without source data the impact fails.
        ImpactBuilder bare;
        bare.addNode( test::addConfigNode( &bare, 0u, SelectVoxelType, SelectPickedVoxelImpactNodeConfig{} ),
                      ElementProbe::TypeId );
        // Started without source data, the node has no pick to read and fails.
        EXPECT_EQ( run( start( bare.finish( 2u, "bare", false ), VoxelOwner, VoxelTarget ), none() ), ImpactExecutionState_Failed );
    }

    // Radius 1.0 centres on a corner: the 8 voxels around it; radius 1.5 on a voxel centre: the 7 of the plus shape
    // and the 12 at distance sqrt(2), 19 in all.
    TEST_F( VoxelSelectionNodes, SelectVoxelShapeSnapsItsSphere )
    {
        // The box 2..20 is filled around the owner, so every voxel inside a sphere counts. The
        // owner at (10.3, 5, 7.8) snaps to the corner (10, 5, 8) for radius 1.0 and to the centre
        // (10.5, 5.5, 7.5) for radius 1.5.
        fillBox( 2u, 20u, Stone );
        positions.place( VoxelOwner, 10.3f, 5.0f, 7.8f );
        for( const auto& [ radius, expected ] : { std::pair< float, uint64_t >{ 1.0f, 8u }, { 1.5f, 19u } } )
        {
            ElementProbe::voxels.clear();
            OneSphere shape( radius );
            ImpactBuilder local;
            local.addNode( test::addConfigNode( &local, 0u, SelectVoxelShapeType, shape.config ), ElementProbe::TypeId );
            run( start( local.finish( 3u, "shape", false ), VoxelOwner, VoxelTarget ), none() );
            ASSERT_EQ( ElementProbe::voxels.size(), 1u );
            EXPECT_EQ( ElementProbe::voxels[ 0 ].size(), expected ) << radius;
            // Shape selections have no picked face, so none of them carries an adjacent voxel.
            for( const VoxelSelection& voxel : ElementProbe::voxels[ 0 ] )
            {
                EXPECT_EQ( voxel.zOrderAdjacent, InvalidVoxelIndex );
            }
        }
    }

    // Two overlapping colliders list their shared voxels twice.
    TEST_F( VoxelSelectionNodes, SelectVoxelShapeKeepsDuplicatesOfOverlappingColliders )
    {
        fillBox( 2u, 20u, Stone );
        positions.place( VoxelOwner, 10.3f, 5.0f, 7.8f );
        SphereColliderData spheres[ 2 ] = {};
        for( SphereColliderData& sphere : spheres )
        {
            sphere.type = SphereColliderData::SignatureCrc;
            sphere.flags.checkAgainst = 0xffffffffu;
            sphere.radius = 1.0f;
        }
        // The offsets step by sizeof(SphereColliderData), so they locate the two array entries in
        // the list; both spheres are alike and sit around the same owner.
        uint32_t offsets[ 2 ] = { 0u, uint32_t( sizeof( SphereColliderData ) ) };
        SelectBlockShapeImpactNodeConfig config = {};
        config.collider.list = { spheres, 2u };
        config.collider.offsets = { offsets, 2u };
        {
            ImpactBuilder local;
            local.addNode( test::addConfigNode( &local, 0u, SelectVoxelShapeType, config ), ElementProbe::TypeId );
            run( start( local.finish( 4u, "twice", false ), VoxelOwner, VoxelTarget ), none() );
        }
        ASSERT_EQ( ElementProbe::voxels.size(), 1u );
        // Each radius-1 sphere selects the 8 voxels around the same snapped corner, and nothing is
        // merged: 2 x 8 = 16.
        EXPECT_EQ( ElementProbe::voxels[ 0 ].size(), 16u );
    }

    // A small sphere sweeps: the first run fills its volume, later runs take the first voxel hit on the way.
    TEST_F( VoxelSelectionNodes, SmallSphereSweepsThePathMovedSinceTheLastRun )
    {
        setVoxel( 15u, 5u, 10u, Stone );
        // The owner starts in a voxel centre with the stone 4.5 units away along x; a radius of
        // 0.4 reaches nothing there.
        positions.place( VoxelOwner, 10.5f, 5.5f, 10.5f );
        OneSphere shape( 0.4f );
        ImpactBuilder local;
        local.addNode( test::addConfigNode( &local, 0u, SelectVoxelShapeType, shape.config ), ElementProbe::TypeId );
        const ImpactId id = start( local.finish( 5u, "sweep", false ), VoxelOwner, VoxelTarget );
        run( id, none() );
        EXPECT_TRUE( ElementProbe::voxels[ 0 ].empty() );
        // The move to x 12.5 sweeps over 10.5..12.5, which holds no stone.
        positions.place( VoxelOwner, 12.5f, 5.5f, 10.5f );
        run( id, none() );
        EXPECT_TRUE( ElementProbe::voxels[ 1 ].empty() );
        // The move to 18.5 sweeps across x 15, so the stone is the first voxel hit and the only
        // one selected; each run adds its own entry, indexed by run.
        positions.place( VoxelOwner, 18.5f, 5.5f, 10.5f );
        run( id, none() );
        ASSERT_EQ( ElementProbe::voxels[ 2 ].size(), 1u );
        EXPECT_EQ( ElementProbe::voxels[ 2 ][ 0 ].zOrder, encodeVoxelMortonIndexInteger( 15u, 5u, 10u ) );
    }

    TEST_F( VoxelSelectionNodes, VoxelTypeFilterDropsSelectionsWithoutAVoxel )
    {
        setVoxel( 3u, 3u, 3u, Stone );
        // The adjacent fields serve as tags 1, 2 and 3 to show which input survived. (3,3,3) holds
        // Stone, (4,3,3) was never written, and the third has no voxel at all.
        const VoxelSelection input[] = { { encodeVoxelMortonIndexInteger( 3u, 3u, 3u ), 1u },
                                         { encodeVoxelMortonIndexInteger( 4u, 3u, 3u ), 2u },
                                         { InvalidVoxelIndex, 3u } };
        // Filtering for Stone keeps tag 1, and filtering for type 0 keeps the unwritten voxel, tag
        // 2; the invalid index is dropped in both runs.
        for( const auto& [ type, expected ] : { std::pair< uint8_t, uint32_t >{ Stone, 1u }, { uint8_t( 0u ), 2u } } )
        {
            ElementProbe::voxels.clear();
            ImpactBuilder local;
            VoxelTypeFilterImpactNodeConfig config = {};
            config.voxelType = type;
            local.addNode( test::addConfigNode( &local, 0u, VoxelTypeFilterType, config ), ElementProbe::TypeId );
            run( start( local.finish( 6u, "type", false ), VoxelOwner, VoxelTarget ),
                 ImpactDataArray{ VoxelSelection::SignatureCrc, input, 3u } );
            ASSERT_EQ( ElementProbe::voxels[ 0 ].size(), 1u );
            EXPECT_EQ( ElementProbe::voxels[ 0 ][ 0 ].zOrderAdjacent, expected );
        }
    }

    // Without an analysis there is no position: input none fails, each target still gives an element.
    TEST_F( VoxelSelectionNodes, GetPositionInIslandAreaWithoutAnAnalysis )
    {
        GetPositionInIslandAreaImpactNodeConfig config = {};
        config.selector = IslandAreaSelector_NearestCluster;
        config.islandArea = 2;
        const ImpactDescription* pDescription = describe( GetPositionInIslandAreaType, config );
        EXPECT_EQ( run( start( pDescription, VoxelOwner, VoxelTarget ), none() ), ImpactExecutionState_Failed );
        // Only entity 5 has a position; entity 6 and the invalid id have none, yet each of the
        // three still yields one element with no voxel.
        positions.place( 5u, 1.0f, 1.0f, 1.0f );
        const std::vector< EntityInteractionData > three = { makeTargetElement( 5u ), makeTargetElement( 6u ),
                                                             makeTargetElement( InvalidEntityId ) };
        EXPECT_EQ( run( start( pDescription, VoxelOwner, VoxelTarget ), entities( three ) ), ImpactExecutionState_Running );
        ASSERT_EQ( ElementProbe::voxels.size(), 1u );
        ASSERT_EQ( ElementProbe::voxels[ 0 ].size(), 3u );
        for( const VoxelSelection& voxel : ElementProbe::voxels[ 0 ] )
        {
            EXPECT_EQ( voxel.zOrder, InvalidVoxelIndex );
            EXPECT_EQ( voxel.zOrderAdjacent, InvalidVoxelIndex );
        }
    }

    // Four points with an offset of 90 degrees: the ring starts a quarter turn from the point facing the owner.
    TEST_F( VoxelSelectionNodes, CircleStartsAtTheOffsetFromThePointFacingTheOwner )
    {
        positions.place( VoxelOwner, 10.0f, 0.0f, 0.0f );
        CreatePointShapeCircleImpactNodeConfig config = {};
        config.circleRadius = 2.0f;
        config.closestPointAngleOffset = 90.0f;
        config.amountCirclePoints = 4u;
        config.circleOffset = Vector3{ 0.0f, 1.0f, 0.0f, 0.0f };
        const ImpactId id = start( describe( CircleType, config ), VoxelOwner, VoxelTarget );
        std::vector< EntityInteractionData > two = { makeTargetElement( VoxelTarget ), makeTargetElement( 3u ) };
        // The second element is centred at (0, 0, 5), so it forms its own ring; only the first
        // ring, about the origin, is checked.
        two[ 1 ].target.position = Vector3{ 0.0f, 0.0f, 5.0f, 0.0f };
        run( id, entities( two ) );
        ASSERT_EQ( ElementProbe::points.size(), 2u );  // one run per element
        const std::vector< ImpactPosition >& ring = ElementProbe::points[ 0 ];
        ASSERT_EQ( ring.size(), 4u );
        // Facing the owner is +x; a quarter turn about y takes +x to -z.
        EXPECT_NEAR( ring[ 0 ].position.x, 0.0f, 1e-5f );
        EXPECT_NEAR( ring[ 0 ].position.y, 1.0f, 1e-5f );
        EXPECT_NEAR( ring[ 0 ].position.z, -2.0f, 1e-5f );
        // Each further point steps another quarter turn, so ring[1] lies at -x and ring[3] at +x,
        // the point facing the owner.
        EXPECT_NEAR( ring[ 1 ].position.x, -2.0f, 1e-5f );
        EXPECT_NEAR( ring[ 3 ].position.x, 2.0f, 1e-5f );

        // An empty ring runs the children with nothing, once per element.
        ElementProbe::points.clear();
        config.amountCirclePoints = 0u;
        ImpactBuilder local;
        local.addNode( test::addConfigNode( &local, 0u, CircleType, config ), ElementProbe::TypeId );
        run( start( local.finish( 7u, "empty", false ), VoxelOwner, VoxelTarget ), entities( two ) );
        ASSERT_EQ( ElementProbe::points.size(), 2u );
        EXPECT_TRUE( ElementProbe::points[ 0 ].empty() );
    }

    TEST_F( VoxelSelectionNodes, ValidPointsStopsAtTheLimit )
    {
        // Five points with x = 0..4, so each point's x gives its input position.
        std::vector< ImpactPosition > five;
        for( int index = 0; index < 5; ++index )
        {
            five.push_back( ImpactPosition{ Vector3{ float( index ), 0.0f, 0.0f, 0.0f } } );
        }
        // A limit of 2 passes the first two, and a limit of 0 passes all five, so zero sets no
        // limit here; in both runs the order is kept and the second point has x 1.
        for( const auto& [ limit, expected ] : { std::pair< uint8_t, uint64_t >{ 2u, 2u }, { uint8_t( 0u ), 5u } } )
        {
            ElementProbe::points.clear();
            ImpactBuilder local;
            ValidPointsImpactNodeConfig config = {};
            config.maxValidPoints = limit;
            local.addNode( test::addConfigNode( &local, 0u, ValidPointsType, config ), ElementProbe::TypeId );
            run( start( local.finish( 8u, "valid", false ), VoxelOwner, VoxelTarget ),
                 ImpactDataArray{ ImpactPosition::SignatureCrc, five.data(), five.size() } );
            ASSERT_EQ( ElementProbe::points[ 0 ].size(), expected );
            EXPECT_EQ( ElementProbe::points[ 0 ][ 1 ].position.x, 1.0f );
        }
        // With the line check and no target pose nothing runs.
        ElementProbe::points.clear();
        ImpactBuilder checked;
        ValidPointsImpactNodeConfig config = {};
        config.doLineCheckWithTarget = true;
        checked.addNode( test::addConfigNode( &checked, 0u, ValidPointsType, config ), ElementProbe::TypeId );
        // InvalidEntityId as target leaves no pose to check lines against; run still reports
        // Running, and only the probe's silence shows the points were withheld.
        EXPECT_EQ( run( start( checked.finish( 9u, "checked", false ), VoxelOwner, InvalidEntityId ),
                        ImpactDataArray{ ImpactPosition::SignatureCrc, five.data(), five.size() } ),
                   ImpactExecutionState_Running );
        EXPECT_TRUE( ElementProbe::points.empty() );
    }
}  // namespace quor
