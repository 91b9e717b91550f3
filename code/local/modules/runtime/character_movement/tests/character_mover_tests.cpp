/*
 * Tests for the character mover, run against the voxel world of the movement fixture. They cover
 * the ground and ceiling probes under the body's four corners and the pass-through list that makes
 * listed voxels stop blocking. They cover the collision move with its step-up, slide, block and
 * drop rules, the movement mesh that takes over the corner probes inside its window, and entities
 * that stop a move by affiliation through a collision system. The last test rebuilds the
 * pass-through list from the props under the corners. Each test builds a fresh MovementWorld,
 * whose EdgeX, StairsX and WallZ place its floor's edge, staircase and wall, and most tests run a
 * table of cases whose pWhat tags every failure.
 */
#include "character_movement/sources/global/character_mover.h"
#include "character_movement/sources/global/movement_mesh.h"

#include "movement_fixture.h"

#include "collision/sources/global/coll_system.h"
#include "eventsystem/sources/global/entity_config_provider.h"
#include "eventsystem_testsupport/sources/global/event_test_support.h"
#include "server_components/sources/global/position_provider.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <vector>

namespace quor
{
    namespace
    {
        using test::EdgeX;
        using test::MovementWorld;
        using test::StairsX;
        using test::WallZ;

        // Builds a Vector3 with its fourth component zeroed, so cases can be written as three
        // coordinates.
        Vector3 v3( float x, float y, float z ) { return Vector3{ x, y, z, 0.0f }; }

        // The options a walking player moves with.
        CharacterMoveOptions walkingOptions( bool allowStepUp )
        {
            // Value-initialised, so any field not set below starts at zero; allowFall lets the
            // "off the edge" case walk into the void, and the two pass flags are overridden per
            // case by the entity test.
            CharacterMoveOptions options{};
            options.maximumDrop = -1.0f;
            options.minimumGroundHeight = -1.0f;
            options.allowFall = true;
            options.passAllies = true;
            options.passOthers = true;
            options.skipHeadCasts = true;
            options.allowStepUp = allowStepUp;
            options.minimumSlideAngle = 10.0f;
            return options;
        }

        CharacterMoveRequest makeRequest( const Vector3& start, const Vector3& displacement )
        {
            // Every request uses a 0.4 radius and a 2.0 body height, the same values the probe
            // tests pass directly, and hands the start's own y on as well; the 1u matches the
            // mover entity 1 of the entity test.
            return CharacterMoveRequest{ start, displacement, 0.4f, 2.0f, start.y, Vector3{}, 1u };
        }

        TEST( CharacterMoverTest, ProbesGroundAndCeilingUnderTheCorners )
        {
            MovementWorld f;
            // With a 0.4 radius the corners sit 0.4 / sqrt(2), about 0.283, from the centre
            // diagonally, so at (31, 11, 31) one corner falls in column 31 under this block and
            // the probe reports ceiling 14: room 3 for a body of 2, so it fits.
            f.world.set( 31u, 14u, 31u, 1u );  // a ceiling block over one corner
            // The block's lower face is at 12, one above the floor at 11, which leaves less room
            // than the 2.0 body height, so that case must not fit.
            f.world.set( 35u, 12u, 35u, 1u );  // a low ceiling
            struct Case
            {
                const char* pWhat;
                Vector3 position;
                bool fits;
                float ground;
                float ceiling;
            };
            // Worked example for the stairs case: centre x 39.9 plus 0.283 puts one corner at
            // about 40.18, in the first stair's column, and the highest corner gives the ground,
            // so the ground is 12 although the centre stands over the floor at 11.
            const Case cases[] = {
                { "flat ground", v3( 30.5f, 11.0f, 30.5f ), true, 11.0f, 64.0f + 2.0f },
                { "falling above the ground", v3( 30.5f, 14.5f, 20.5f ), true, 11.0f, 64.0f + 2.0f },
                { "a corner under the ceiling block", v3( 31.0f, 11.0f, 31.0f ), true, 11.0f, 14.0f },
                { "sunk into the ground: stepped up by one", v3( 30.5f, 10.5f, 30.5f ), true, 11.0f, 64.0f + 2.0f },
                { "one step of the stairs under a corner", v3( 39.9f, 11.0f, 20.5f ), true, 12.0f, 64.0f + 2.0f },
                { "stuck inside the wall", v3( 30.5f, 11.0f, 50.5f ), false, 0.0f, 0.0f },
                { "too little room under the ceiling", v3( 35.0f, 11.0f, 35.0f ), false, 0.0f, 0.0f },
            };
            for( const Case& c : cases )
            {
                float ground = -1.0f;
                float ceiling = -1.0f;
                // The probe returns whether the body fits at the position; ground and ceiling are
                // checked only when it does, since nothing is expected of them otherwise.
                ASSERT_EQ( probeGroundHeight( &ground, &ceiling, c.position, nullptr, f.voxels(), nullptr, 2.0f, 0.4f ), c.fits )
                    << c.pWhat;
                if( c.fits )
                {
                    EXPECT_FLOAT_EQ( ground, c.ground ) << c.pWhat;
                    EXPECT_FLOAT_EQ( ceiling, c.ceiling ) << c.pWhat;
                }
            }
        }

        TEST( CharacterMoverTest, PassThroughVoxelsDoNotBlock )
        {
            MovementWorld f;
            PassThroughVoxelList list{};
            // The list starts empty, so the position inside the wall must fail to fit first.
            clearPassThroughVoxelList( &list );
            const Vector3 position = v3( 30.5f, 11.0f, 50.5f );  // inside the wall
            float ground = 0.0f;
            float ceiling = 0.0f;
            EXPECT_FALSE( probeGroundHeight( &ground, &ceiling, position, &list, f.voxels(), nullptr, 2.0f, 0.4f ) );
            // The wall slab x 29..31, y 11..13 covers every voxel that the body's corners at x
            // 30.22 and 30.78 touch from the floor up to 2.0 above it.
            std::vector< VoxelIndex > wall;
            for( uint32_t x = 29u; x <= 31u; ++x )
            {
                for( uint32_t y = 11u; y < 14u; ++y )
                {
                    wall.push_back( encodeVoxelMortonIndexInteger( x, y, WallZ ) );
                }
            }
            // Sorted before being copied in by hand, the same order the rebuild test below checks
            // updatePassThroughPropVoxels to produce.
            std::sort( wall.begin(), wall.end() );
            std::copy( wall.begin(), wall.end(), list.indices );
            list.count = uint32_t( wall.size() );
            // A solid voxel not on the list still blocks, a listed one does not, and the Invisible
            // block type does not block even with no list at all.
            EXPECT_TRUE( isBlockingVoxel( encodeVoxelMortonIndexInteger( 28u, 11u, WallZ ), 1u, &list ) );
            EXPECT_FALSE( isBlockingVoxel( wall[ 0 ], 1u, &list ) );
            EXPECT_FALSE( isBlockingVoxel( encodeVoxelMortonIndexInteger( 1u, 1u, 1u ), BlockTypeIds_Invisible, nullptr ) );
            // With the slab listed, the position that was stuck now fits and stands on the floor
            // at 11.
            ASSERT_TRUE( probeGroundHeight( &ground, &ceiling, position, &list, f.voxels(), nullptr, 2.0f, 0.4f ) );
            EXPECT_FLOAT_EQ( ground, 11.0f );
        }

        TEST( CharacterMoverTest, MovesStepsUpSlidesAndStops )
        {
            MovementWorld f;
            struct Case
            {
                const char* pWhat;
                Vector3 start;
                Vector3 displacement;
                bool allowStepUp;
                CharacterMoveResult result;
                // NaN marks an axis whose end is not fixed exactly; the slide case checks its x
                // and z by rule further down.
                Vector3 end;  // NaN components are checked by the lambda below instead
            };
            // Worked example for the head-on case: z 49.5 plus the corner offset 0.283 is 49.78,
            // and the 0.3 step would carry that corner to 50.08, inside the wall.
            const float nan = std::numeric_limits< float >::quiet_NaN();
            const Case cases[] = {
                { "free ground", v3( 30.5f, 11.0f, 30.5f ), v3( 0.0f, 0.0f, 0.2f ), false, CharacterMoveResult_Moved,
                  v3( 30.5f, 11.0f, 30.7f ) },
                { "nothing to do", v3( 30.5f, 11.0f, 30.5f ), v3( 0.0f, 0.0f, 0.0f ), false,
                  CharacterMoveResult_NotMoved, v3( 30.5f, 11.0f, 30.5f ) },
                { "head-on into the wall", v3( 30.5f, 11.0f, 49.5f ), v3( 0.0f, 0.0f, 0.3f ), true,
                  CharacterMoveResult_Blocked, v3( 30.5f, 11.0f, 49.5f ) },
                { "along the wall at 45 degrees", v3( 30.5f, 11.0f, 49.5f ), v3( 0.3f, 0.0f, 0.3f ), true,
                  CharacterMoveResult_Slid, v3( nan, 11.0f, nan ) },
                { "onto a one-voxel step with step-up", v3( 39.5f, 11.0f, 20.5f ), v3( 0.3f, 0.0f, 0.0f ), true,
                  CharacterMoveResult_Moved, v3( 39.8f, 11.0f, 20.5f ) },
                { "a one-voxel step without step-up", v3( 39.5f, 11.0f, 20.5f ), v3( 0.3f, 0.0f, 0.0f ), false,
                  CharacterMoveResult_Blocked, v3( 39.5f, 11.0f, 20.5f ) },
                { "a block 0.2 above the feet without step-up", v3( 30.5f, 10.8f, 30.5f ), v3( 0.0f, 0.0f, 0.2f ),
                  false, CharacterMoveResult_Moved, v3( 30.5f, 10.8f, 30.7f ) },
                { "the next stair with step-up", v3( 40.5f, 12.0f, 20.5f ), v3( 0.3f, 0.0f, 0.0f ), true,
                  CharacterMoveResult_Moved, v3( 40.8f, 12.0f, 20.5f ) },
                { "off the edge: falling is allowed", v3( 63.5f, 11.0f, 30.5f ), v3( 0.4f, 0.0f, 0.0f ), false,
                  CharacterMoveResult_Moved, v3( 63.9f, 11.0f, 30.5f ) },
            };
            for( const Case& c : cases )
            {
                Vector3 position = c.start;
                // A nonzero starting velocity, so blocked cases can be seen to clear x and z.
                Vector3 velocity = v3( 5.0f, 0.0f, 5.0f );
                // Only the voxels are given; the other four members of the world are null in these
                // cases.
                const CharacterMoveWorld world{ f.voxels(), nullptr, nullptr, nullptr, nullptr };
                const CharacterMoveResult result = moveCharacterWithCollision(
                    &position, &velocity, nullptr, walkingOptions( c.allowStepUp ), nullptr, world,
                    makeRequest( c.start, c.displacement ) );
                EXPECT_EQ( result, c.result ) << c.pWhat;
                const auto expectAxis = [ & ]( float actual, float expected ) {
                    if( !std::isnan( expected ) )
                    {
                        EXPECT_NEAR( actual, expected, 1e-5f ) << c.pWhat;
                    }
                };
                expectAxis( position.x, c.end.x );
                expectAxis( position.y, c.end.y );
                expectAxis( position.z, c.end.z );
                if( result == CharacterMoveResult_Blocked )
                {
                    EXPECT_EQ( velocity.x, 0.0f ) << c.pWhat;
                    EXPECT_EQ( velocity.z, 0.0f ) << c.pWhat;
                }
                if( result == CharacterMoveResult_Slid )
                {
                    // Along the wall: x goes on, z stays clear of the wall's face.
                    EXPECT_GT( position.x, c.start.x ) << c.pWhat;
                    // The nearest corner lies 0.4 / sqrt(2) in front of the centre, so this holds
                    // exactly when no corner has entered the wall's face at WallZ.
                    EXPECT_LE( position.z + 0.4f / std::sqrt( 2.0f ), float( WallZ ) ) << c.pWhat;
                }
            }
        }

        TEST( CharacterMoverTest, TwoVoxelWallIsNeverClimbed )
        {
            MovementWorld f;
            const Vector3 start = v3( 39.5f, 11.0f, 20.5f );
            // Straight up the staircase's second step from the floor: two voxels at once.
            for( uint32_t z = 16u; z < 24u; ++z )
            {
                // A row of blocks at y 12 in the staircase's column makes the first step two
                // voxels high from the floor at 11.
                f.world.set( StairsX, 12u, z, 1u );
            }
            Vector3 position = start;
            const CharacterMoveWorld world{ f.voxels(), nullptr, nullptr, nullptr, nullptr };
            // A null velocity is passed here and in the drop test; only the position and the
            // result are checked.
            EXPECT_EQ( moveCharacterWithCollision( &position, nullptr, nullptr, walkingOptions( true ), nullptr, world,
                                                   makeRequest( start, v3( 0.3f, 0.0f, 0.0f ) ) ),
                       CharacterMoveResult_Blocked );
            EXPECT_FLOAT_EQ( position.x, start.x );
        }

        TEST( CharacterMoverTest, DropLimitRefusesTheEdge )
        {
            MovementWorld f;
            CharacterMoveOptions options = walkingOptions( false );
            // Falling off is refused and the drop allowed is 1.0, while the floor past EdgeX is
            // deeper than that, so the move must not end as Moved.
            options.allowFall = false;
            options.maximumDrop = 1.0f;
            const Vector3 start = v3( 63.5f, 11.0f, 30.5f );
            Vector3 position = start;
            const CharacterMoveWorld world{ f.voxels(), nullptr, nullptr, nullptr, nullptr };
            EXPECT_NE( moveCharacterWithCollision( &position, nullptr, nullptr, options, nullptr, world,
                                                   makeRequest( start, v3( 0.4f, 0.0f, 0.0f ) ) ),
                       CharacterMoveResult_Moved );
            // The leading corner must stay short of EdgeX + 0.5, that is, still over the floor.
            EXPECT_LT( position.x + 0.4f / std::sqrt( 2.0f ), float( EdgeX ) + 0.5f );
            // Past the edge at x 70.5 the drop from the ground 11 is too deep; on the flat floor
            // at x 30.5 it is not.
            EXPECT_TRUE( isDropTooDeep( v3( 70.5f, 11.0f, 30.5f ), nullptr, f.voxels(), options, 11.0f ) );
            EXPECT_FALSE( isDropTooDeep( v3( 30.5f, 11.0f, 30.5f ), nullptr, f.voxels(), options, 11.0f ) );
        }

        TEST( CharacterMoverTest, MovementMeshGivesTheGroundWhereItsColumnsAreUsable )
        {
            MovementWorld f;
            test::RecordingAllocator allocator;
            // The mesh comes from the recording allocator and keeps the owner passed in, 7 here.
            MovementMesh* pMesh = MovementMesh::create( &allocator, 7u );
            ASSERT_NE( pMesh, nullptr );
            EXPECT_EQ( pMesh->owner, 7u );
            pMesh->gridOrigin = v3( 29.0f, 0.0f, 29.0f );
            pMesh->cellOrigin = v3( 30.0f, 0.0f, 30.0f );
            float height = 0.0f;
            // Inside the window a height is found but equals MovementMeshNoHeight, since no
            // heights have been written yet.
            EXPECT_TRUE( pMesh->getHeight( &height, 30.5f, 30.5f ) );
            EXPECT_EQ( height, MovementMeshNoHeight );
            EXPECT_FALSE( pMesh->isUsableColumn( 30.5f, 30.5f ) );  // the mask starts cleared
            for( auto& row : pMesh->heights )
            {
                for( auto& cell : row )
                {
                    // Every cell gets corner heights 11, 12, 11, 12, which the probe below reads
                    // as rising by one along x.
                    cell[ 0 ] = 11.0f;
                    cell[ 1 ] = 12.0f;
                    cell[ 2 ] = 11.0f;
                    cell[ 3 ] = 12.0f;
                }
            }
            // Marks every column usable, so the probe takes its heights from the mesh.
            for( uint8_t& usable : pMesh->columnMask )
            {
                usable = 1u;
            }
            // Blending corners 0, 1, 2 and 3 at the cell's centre (0.5, 0.5) gives their mean,
            // 1.5.
            EXPECT_FLOAT_EQ( blendMovementMeshCell( { 0.0f, 1.0f, 2.0f, 3.0f }, 0.5f, 0.5f ), 1.5f );
            // With cellOrigin x at 30 and 2 x 2 cells, x 32.5 lies outside the mesh.
            EXPECT_FALSE( pMesh->getHeight( &height, 32.5f, 30.5f ) );  // outside the 2 x 2 cells
            float ground = 0.0f;
            float ceiling = 0.0f;
            // Corners at x 30.22 and 30.78 of the cell rising by one along x: the higher one wins.
            ASSERT_TRUE( probeGroundHeight( &ground, &ceiling, v3( 30.5f, 11.0f, 30.5f ), nullptr, f.voxels(), pMesh,
                                            2.0f, 0.4f ) );
            // Worked number: the corners at x 30.217 and 30.783 read 11.217 and 11.783, and the
            // higher one wins: 11 + 0.5 + 0.283.
            EXPECT_NEAR( ground, 11.0f + 0.5f + 0.4f / std::sqrt( 2.0f ), 1e-5f );
            // Outside the mesh's window the corners use the voxel columns no more: a mesh replaces them.
            ASSERT_TRUE( probeGroundHeight( &ground, &ceiling, v3( 40.5f, 11.0f, 40.5f ), nullptr, f.voxels(), pMesh,
                                            2.0f, 0.4f ) );
            // At 40.5 the voxel floor lies at 11, yet the probe answers -1, because with a mesh
            // given the voxel columns are not read.
            EXPECT_FLOAT_EQ( ground, -1.0f );
            MovementMesh::destroy( pMesh );
        }

        // Entities at poses the test sets.
        class FakePositions final : public PositionProvider
        {
          public:
            bool getEntityTransform( Vector3* pPosition, Quaternion* pOrientation, EntityId id, uint32_t ) override
            {
                // An entity with no pose set is reported as not found, and the out parameters are
                // left untouched.
                const auto found = poses.find( id );
                if( found == poses.end() )
                {
                    return false;
                }
                *pPosition = found->second;
                if( pOrientation != nullptr )
                {
                    *pOrientation = Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
                }
                return true;
            }
            EntityId getBlockingEntityAtBlockIndex( ProviderVoxelIndex index ) override
            {
                const auto found = propOfVoxel.find( index );
                // A voxel that belongs to no prop answers InvalidEntityId.
                return found != propOfVoxel.end() ? found->second : InvalidEntityId;
            }
            const BoundedList< ProviderVoxelIndex >* collectBlockingMarkerIndices( BoundedList< ProviderVoxelIndex >* pList,
                                                                                   EntityId id ) override
            {
                ++collectCalls;
                // Appends the prop's voxels in the order stored, which may be unsorted, so the
                // caller's sorting can be tested.
                for( const ProviderVoxelIndex index : propVoxels[ id ] )
                {
                    pList->append( index );
                }
                return pList;
            }

            std::map< EntityId, Vector3 > poses;
            std::map< ProviderVoxelIndex, EntityId > propOfVoxel;
            std::map< EntityId, std::vector< ProviderVoxelIndex > > propVoxels;
            uint32_t collectCalls = 0u;
        };

        class FakeAffiliations final : public EntityConfigProvider
        {
          public:
            // Entity 5 answers 3 and every other entity answers 2, so 5 is of another affiliation
            // than the mover 1.
            uint32_t getConfigComponentValue( EntityId id ) override { return id == 5u ? 3u : 2u; }
            uint32_t getEntityTemplateCrc( EntityId ) override { return 0u; }
        };

        TEST( CharacterMoverTest, EntitiesStopTheMoveByAffiliation )
        {
            MovementWorld f;
            test::RecordingAllocator allocator;
            test::EventSystemFixture events;
            FakePositions positions;
            FakeAffiliations affiliations;
            CollSystem collision;
            // construct must come before create, and destroy ends the system at the end of the
            // test.
            collision.construct();
            ASSERT_TRUE( collision.create( &allocator, &events.system, &positions, nullptr ) );
            // Entity 5 (another affiliation) stands right ahead of the mover, entity 1; entity 1 itself is there too.
            SphereColliderData sphere{};
            // The same collider data serves both entities: mask Entity on both sides, radius 0.3.
            sphere.flags = ColliderFlagData{ ColliderMask_Entity, ColliderMask_Entity };
            sphere.type = SphereColliderData::SignatureCrc;
            sphere.radius = 0.3f;
            positions.poses[ 5u ] = v3( 31.1f, 11.0f, 30.5f );
            positions.poses[ 1u ] = v3( 30.5f, 11.0f, 30.5f );
            collision.addSphereCollider( sphere, 5u );
            collision.addSphereCollider( sphere, 1u );
            // The spheres take their poses from FakePositions, so the poses are set before the
            // transforms are updated.
            collision.updateColliderTransforms( 1u );

            struct Case
            {
                const char* pWhat;
                bool passAllies;
                bool passOthers;
                CharacterMoveResult result;
            };
            // The mover's own sphere overlaps its start, yet the fourth case still moves with
            // allies not passed, so the mover is not stopped by its own collider; entity 5 alone
            // decides, through passOthers.
            const Case cases[] = {
                { "others block when not passed", true, false, CharacterMoveResult_NotMoved },
                { "others passed", true, true, CharacterMoveResult_Moved },
                { "nothing passed: any entity blocks", false, false, CharacterMoveResult_NotMoved },
                { "others passed, allies not: the other is passed", false, true, CharacterMoveResult_Moved },
            };
            for( const Case& c : cases )
            {
                CharacterMoveOptions options = walkingOptions( false );
                options.passAllies = c.passAllies;
                options.passOthers = c.passOthers;
                const Vector3 start = v3( 30.5f, 11.0f, 30.5f );
                Vector3 position = start;
                Vector3 velocity = v3( 3.0f, 0.0f, 0.0f );
                const CharacterMoveWorld world{ f.voxels(), nullptr, &collision, &affiliations, nullptr };
                EXPECT_EQ( moveCharacterWithCollision( &position, &velocity, nullptr, options, nullptr, world,
                                                       makeRequest( start, v3( 0.2f, 0.0f, 0.0f ) ) ),
                           c.result )
                    << c.pWhat;
                // A refused move leaves the position where it was and clears the velocity along
                // the move.
                if( c.result == CharacterMoveResult_NotMoved )
                {
                    EXPECT_EQ( velocity.x, 0.0f ) << c.pWhat;
                    EXPECT_FLOAT_EQ( position.x, start.x ) << c.pWhat;
                }
            }
            collision.destroy();
        }

        TEST( CharacterMoverTest, PassThroughListIsRebuiltSortedWhenTheCornerPropsChange )
        {
            MovementWorld f;
            FakePositions positions;
            // A prop (entity 9) of collision voxels under the player's feet, listed out of order.
            const VoxelIndex a = encodeVoxelMortonIndexInteger( 30u, 11u, 30u );
            const VoxelIndex b = encodeVoxelMortonIndexInteger( 31u, 11u, 30u );
            // Voxel c lies one higher but still belongs to prop 9, so it is collected with the
            // rest.
            const VoxelIndex c = encodeVoxelMortonIndexInteger( 30u, 12u, 31u );
            const VoxelIndex d = encodeVoxelMortonIndexInteger( 31u, 11u, 31u );
            for( const VoxelIndex index : { a, b, c, d } )
            {
                const VoxelCoordinates at = decodeVoxelMortonIndexInteger( index );
                // InvisibleCollision gives the voxels a block type the pass-through rebuild looks
                // for under the corners.
                f.world.set( at.x, at.y, at.z, BlockTypeIds_InvisibleCollision );
                positions.propOfVoxel[ index ] = 9u;
            }
            // Stored as d, a, c, b, out of index order.
            positions.propVoxels[ 9u ] = { d, a, c, b };
            PassThroughVoxelList list{};
            clearPassThroughVoxelList( &list );
            const Vector3 feet = v3( 31.0f, 11.0f, 31.0f );
            // The first call collects the prop's four voxels; the list must come back sorted.
            updatePassThroughPropVoxels( &list, &positions, feet, 0.4f, f.voxels() );
            ASSERT_EQ( list.count, 4u );
            EXPECT_TRUE( std::is_sorted( list.indices, list.indices + list.count ) );
            // Only the first corner on the prop names it; the others count as none.
            uint32_t named = 0u;
            for( const EntityId entity : list.cornerEntities )
            {
                named += entity == 9u ? 1u : 0u;
            }
            EXPECT_EQ( named, 1u );
            // Nothing changed: the list is not rebuilt.
            updatePassThroughPropVoxels( &list, &positions, feet, 0.4f, f.voxels() );
            // The same feet over the same prop leave the corner entities unchanged, so the prop is
            // not asked for its voxels again: still one call.
            EXPECT_EQ( positions.collectCalls, 1u );
            // Off the prop: emptied.
            updatePassThroughPropVoxels( &list, &positions, v3( 40.5f, 11.0f, 40.5f ), 0.4f, f.voxels() );
            // At 40.5 no corner is over the prop, and the list is emptied.
            EXPECT_EQ( list.count, 0u );
        }
    }  // namespace
}  // namespace quor
