/*
 * Tests the entity grid, which files entity ids into the cells of a fixed grid using a chunk pool
 * sized at creation, and the client base component, which builds an entity's transform from
 * creation parameters or connectors and keeps its grid entry in step. The first test drives the
 * grid directly through adding, exhausting the pool, removing, moving and leaving the grid. The
 * second registers the component type and builds an entity system whose component context carries
 * an allocator and a grid. It checks that creating and destroying an entity adds and removes its
 * id, then initializes a component by hand to check connector conflicts.
 */
#include "replication/sources/global/client_base_component.h"

#include "entity/sources/global/entity_system.h"

#include "entity_testsupport/sources/global/entity_test_world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace quor
{
    using namespace test;

    namespace
    {
        // The cell layout is the same for both tests and only the chunk pool size varies. Valid
        // points lie in [-20, 20) on x and z, so (1, 2) and (9, 9) both fall in column 2, row 2,
        // since floor((1 + 20) / 10) = floor((9 + 20) / 10) = 2.
        EntityGridParameters gridOf( uint32_t chunks )
        {
            // 4 x 4 cells of 10 units from (-20, -20).
            return EntityGridParameters{ -20.0f, -20.0f, 10.0f, 4u, 4u, chunks };
        }

        // Returns the ids filed in the cell containing (x, z), at most 32 of them, as a sorted
        // vector.
        std::vector< EntityId > cellOf( const EntityGrid* pGrid, float x, float z )
        {
            EntityId ids[ 32 ];
            // The query's y is zero, while the entities are added at y = 5 and still found, so
            // only x and z choose the cell.
            const uint32_t count = pGrid->collectCell( Vector3{ x, 0.0f, z, 0.0f }, ids, 32u );
            std::vector< EntityId > result( ids, ids + count );
            // Sorting makes the comparison independent of the order in which the cell's chained
            // chunks are walked.
            std::sort( result.begin(), result.end() );
            return result;
        }
    }

    // Three chunks of four: ids 10 to 14 fill one chunk and spill one into a second, entity 30
    // takes the third in another cell, so entity 31 finds no chunk.
    TEST( EntityGrid, CellsChainChunksOfFourAndGiveEmptyChunksBack )
    {
        RecordingAllocator allocator;
        EntityGrid* pGrid = EntityGrid::create( &allocator, gridOf( 3u ) );
        ASSERT_NE( pGrid, nullptr );
        // One request each for cells and chunks shows the whole pool is taken at creation and not
        // grown later.
        EXPECT_EQ( allocator.countRequests( "EntityGridCells" ), 1u );
        EXPECT_EQ( allocator.countRequests( "EntityGridChunks" ), 1u );
        const Vector3 here{ 1.0f, 5.0f, 2.0f, 0.0f };
        for( EntityId id = 10u; id < 15u; ++id )
        {
            EXPECT_TRUE( pGrid->addEntity( id, here ) );
        }
        EXPECT_EQ( cellOf( pGrid, 9.0f, 9.0f ), ( std::vector< EntityId >{ 10u, 11u, 12u, 13u, 14u } ) );
        // x = -1 maps to column floor(19 / 10) = 1, the neighbour of the column holding the five
        // entities.
        EXPECT_TRUE( cellOf( pGrid, -1.0f, 9.0f ).empty() );
        // Outside the grid (and NaN) there is no cell.
        for( const Vector3& outside : { Vector3{ -20.5f, 0.0f, 0.0f, 0.0f }, Vector3{ 0.0f, 0.0f, 20.0f, 0.0f },
                                        Vector3{ NAN, 0.0f, 0.0f, 0.0f } } )
        {
            uint32_t cell = 0u;
            // The cases are x just below the left edge, z on the exclusive upper edge (20 maps to
            // row 4 of 0 to 3) and NaN. Neither finding a cell nor adding succeeds for any of
            // them.
            EXPECT_FALSE( pGrid->findCell( outside, &cell ) );
            EXPECT_FALSE( pGrid->addEntity( 20u, outside ) );
        }
        // The third chunk is the last one.
        EXPECT_TRUE( pGrid->addEntity( 30u, Vector3{ -15.0f, 0.0f, -15.0f, 0.0f } ) );
        const std::string output =
            captureOutput( [ & ] { EXPECT_FALSE( pGrid->addEntity( 31u, Vector3{ 15.0f, 0.0f, 15.0f, 0.0f } ) ); } );
        EXPECT_EQ( output, "[EntityGrid] No free chunk for entity 31\n" );
        // Emptying the chunk of entity 14 frees it for another cell.
        EXPECT_TRUE( pGrid->removeEntity( 14u, here ) );
        // Removing an id that is no longer in the cell reports false.
        EXPECT_FALSE( pGrid->removeEntity( 14u, here ) );
        // Entity 14 was the only id in the spilled chunk, so removing it returned that chunk to
        // the pool for the cell at (15, 15).
        EXPECT_TRUE( pGrid->addEntity( 31u, Vector3{ 15.0f, 0.0f, 15.0f, 0.0f } ) );
        // Moving within a cell changes nothing; across cells it moves; leaving the grid removes.
        EXPECT_TRUE( pGrid->moveEntity( 10u, here, Vector3{ 2.0f, 0.0f, 2.0f, 0.0f } ) );
        // (15, 15.5) maps to column 3, row 3, the same cell as entity 31 and the query point (19,
        // 19).
        EXPECT_TRUE( pGrid->moveEntity( 10u, here, Vector3{ 15.0f, 0.0f, 15.5f, 0.0f } ) );
        EXPECT_EQ( cellOf( pGrid, 19.0f, 19.0f ), ( std::vector< EntityId >{ 10u, 31u } ) );
        // The destination x = 99 is outside the grid: the move still reports true and the id just
        // leaves its old cell.
        EXPECT_TRUE( pGrid->moveEntity( 10u, Vector3{ 15.0f, 0.0f, 15.5f, 0.0f }, Vector3{ 99.0f, 0.0f, 0.0f, 0.0f } ) );
        EXPECT_EQ( cellOf( pGrid, 19.0f, 19.0f ), ( std::vector< EntityId >{ 31u } ) );
        EntityGrid::destroy( pGrid );
        // A pool of zero chunks makes creation fail.
        EXPECT_EQ( EntityGrid::create( &allocator, gridOf( 0u ) ), nullptr );
    }

    TEST( EntityBaseClientComponent, TheTransformComesFromTheParametersOrTheConnectorsAndTheGridFollows )
    {
        // Pins the type's CRC at compile time, so any change to it breaks the build here first.
        static_assert( EntityBaseClientComponent::TypeCrc == 0x397fbcd7u );
        RecordingAllocator typeAllocator;
        ComponentTypeRegistry types{};
        types.create( &typeAllocator, nullptr, 0u );
        registerClientBaseComponent( &types );
        const ComponentTypeDescriptor* pType = types.getType( EntityBaseClientComponent::getType() );
        ASSERT_NE( pType, nullptr );
        // The size checked here must match ComponentSize, which sizes the raw storage the test
        // builds a component in further down.
        EXPECT_EQ( pType->componentSize, 272u );
        EXPECT_STREQ( pType->pName, "Client Base" );
        EXPECT_EQ( pType->socketCount, 4u );
        EXPECT_EQ( pType->connectorCount, 3u );
        EXPECT_EQ( pType->creationParameterCount, 2u );

        // The second member is the scale, which shows up as transform.rows[0].x == 2.
        static const EntityBaseClientComponent::InitData s_scale = { {}, 2.0f };
        TemplateSpec spec;
        spec.templateCrc = 0x7e200001u;
        spec.name = "ClientThing";
        spec.components = { declare( EntityBaseClientComponent::TypeCrc, "base", &s_scale ) };
        // Maps the Position and Orientation creation parameter fields onto the component's two
        // creation parameters.
        spec.initSteps = { { CreationParameterField_Position, 0u, EntityBaseClientComponent::CreationParam_Position },
                           { CreationParameterField_Orientation, 0u,
                             EntityBaseClientComponent::CreationParam_Orientation } };
        std::vector< TemplateSpec > specs;
        specs.push_back( spec );
        EntityTestWorld world( &types, std::move( specs ), EntityBaseClientComponent::TypeCrc, nullptr, 0u,
                               getDefaultCreationParameterConfig(), 1024u * 1024u, false );
        RecordingAllocator gridAllocator;
        ClientComponentContext context{};
        context.pAllocator = &world.allocator;
        context.pEntityGrid = EntityGrid::create( &gridAllocator, gridOf( 8u ) );
        EntitySystemParameters parameters = world.parameters;
        parameters.pComponentContext = &context;
        EntitySystem entities{};
        ASSERT_TRUE( EntityTestWorld::captureOutputQuietly( [ & ] { return entities.create( parameters ); } ) );

        CreationParameter parameter{};
        CreationParameter::setVector3( &parameter, CreationParameterField_Position, Vector3{ 5.0f, 1.0f, 6.0f, 0.0f },
                                       getDefaultCreationParameterConfig() );
        CreationParameter::setQuaternion( &parameter, CreationParameterField_Orientation,
                                          Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f }, getDefaultCreationParameterConfig() );
        const EntityId id = entities.createEntity( 0x7e200001u, &parameter, 1u, true );
        ASSERT_NE( id, InvalidEntityId );
        const EntityBaseClientComponent* pBase = entities.getComponent< EntityBaseClientComponent >( id );
        ASSERT_NE( pBase, nullptr );
        // rows[3] holds the translation taken from the Position parameter (5, 1, 6).
        EXPECT_EQ( pBase->transform.rows[ 3 ].x, 5.0f );
        EXPECT_EQ( pBase->transform.rows[ 3 ].z, 6.0f );
        EXPECT_EQ( pBase->transform.rows[ 0 ].x, 2.0f );  // the init data's scale
        // Creation filed the id in the grid cell at its position, and destroyEntity takes it out
        // again.
        EXPECT_EQ( cellOf( context.pEntityGrid, 5.0f, 6.0f ), std::vector< EntityId >{ id } );
        entities.destroyEntity( id );
        EXPECT_TRUE( cellOf( context.pEntityGrid, 5.0f, 6.0f ).empty() );

        // Without an orientation the entity cannot be made.
        CreationParameter positionOnly{};
        CreationParameter::setVector3( &positionOnly, CreationParameterField_Position, Vector3{ 1.0f, 0.0f, 1.0f, 0.0f },
                                       getDefaultCreationParameterConfig() );
        // With only a position given, creation fails and initializeLate names the missing
        // Orientation.
        const std::string output = captureOutput(
            [ & ] { EXPECT_EQ( entities.createEntity( 0x7e200001u, &positionOnly, 1u, true ), InvalidEntityId ); } );
        EXPECT_NE( output.find( "[EntityBaseClientComponent::initializeLate] Could not get Orientation from connector "
                                "or creation parameter.\n" ),
                   std::string::npos );

        // A connected transform excludes connected positions and orientations.
        alignas( 16 ) uint8_t storage[ EntityBaseClientComponent::ComponentSize ] = {};
        // Builds a component in aligned raw storage, outside any entity system, with the scale
        // init data and no context, so its connectors can be set by hand.
        EntityBaseClientComponent* pLoose = reinterpret_cast< EntityBaseClientComponent* >( storage );
        EntityBaseClientComponent::create( &pLoose->base.header, &s_scale, nullptr );
        const Matrix43 connected{ { { 1.0f, 0.0f, 0.0f, 0.0f },
                                    { 0.0f, 1.0f, 0.0f, 0.0f },
                                    { 0.0f, 0.0f, 1.0f, 0.0f },
                                    { 7.0f, 8.0f, 9.0f, 0.0f } } };
        const Vector3 connectedPosition{ 1.0f, 2.0f, 3.0f, 0.0f };
        pLoose->transformConnector = ComponentConnector{ &connected, nullptr };
        pLoose->positionConnector = ComponentConnector{ &connectedPosition, nullptr };
        EXPECT_EQ( captureOutput( [ & ] {
                       // initialize returns 1 when the transform connector and the position
                       // connector are both set.
                       EXPECT_EQ( EntityBaseClientComponent::initialize( &pLoose->base.header, nullptr, 0u ), 1 );
                   } ),
                   "[EntityBaseClientComponent::initializeLate] Conflicting connector configuration. Position/Orientation "
                   "connectors cannot be connected if transform connector is used!\n" );
        pLoose->positionConnector = ComponentConnector{};
        // With only the transform connector set, initialize succeeds and copies the connected
        // matrix, so the translation y is 8.
        EXPECT_EQ( EntityBaseClientComponent::initialize( &pLoose->base.header, nullptr, 0u ), 0 );
        EXPECT_EQ( pLoose->transform.rows[ 3 ].y, 8.0f );

        // The entity system goes before the grid, because destroying entities removes their ids
        // from the grid held in the context.
        entities.destroy();
        EntityGrid::destroy( context.pEntityGrid );
        types.destroy();
    }
}
