/*
 * Tests the server grow component by building a small island around one or more plants and calling
 * computeGrowthFactor, computeRotFactor, updateGrowComponents and the create, initialize, save and
 * load callbacks directly. GrowWorld owns everything the component reads: voxel chunks with a dirt
 * floor, a cleared voxel fluid, block types, stage templates registered in an entity test world, a
 * position provider and the update context, all wired together in its constructor. The plants form
 * a raw chunk of ServerGrowComponent slots, with a parallel array of blocking states that
 * GrowWorld::view pairs with them by index. Each test changes one input, calls update or a compute
 * function, then dispatches the queued events and inspects them grouped by type.
 */
#include "gameplay_components/sources/global/grow_component.h"

#include "base/sources/global/random.h"
#include "entity_testsupport/sources/global/entity_test_world.h"
#include "eventsystem_testsupport/sources/global/event_test_support.h"
#include "gameplay_components/sources/global/component_catalogue.h"
#include "replication/sources/global/replication_components.h"
#include "savedata/sources/global/savedata_stream.h"
#include "server_components/sources/global/island_component_context.h"
#include "server_components/sources/global/position_provider.h"
#include "testsupport/sources/global/test_allocator.h"
#include "vx_fluid/sources/global/voxel_fluid.h"
#include "gameplay_components/sources/global/island_component_types.h"
#include "world_blocking/sources/global/world_blocking.h"
#include "vx_world/sources/global/block_types.h"
#include "vx_world/sources/global/session_gameplay_settings.h"
#include "vx_world_testsupport/sources/global/vx_world_test_support.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quor
{
    namespace
    {
        // Template crcs for the three stage entities registered in GrowWorld; they differ from
        // each other, from 0 (no stage) and from the unregistered 0x96a0ffff used in the growth
        // test.
        constexpr uint32_t NextStageTemplate = 0x96a00001u;
        constexpr uint32_t RottenStageTemplate = 0x96a00002u;
        constexpr uint32_t DirtOnlyStageTemplate = 0x96a00003u;
        // Photosynthetic sample points, one voxel apart along +x, so each roofed point lowers the
        // lit fraction by 0.1.
        constexpr uint32_t PhotosynthesisSamples = 10u;
        // Top layer of the dirt floor; plants stand one voxel above it at y = 11, so their soil
        // point, one voxel down, lands in this layer.
        constexpr uint32_t GroundY = 10u;

        // Players and enemies stand where the test puts them.
        class GrowPositions final : public PositionProvider
        {
          public:
            // Gives the component no entity transforms in these tests.
            bool getEntityTransform( Vector3*, Quaternion*, EntityId, uint32_t ) override { return false; }
            bool isPlayerInRange( const Vector3&, float maxDistanceSquared ) override
            {
                // Records the squared range the component asks with, so tests can check that it is
                // playerRange squared, for example 15 gives 225.
                askedPlayerRangeSquared = maxDistanceSquared;
                return playerNear;
            }
            bool isEnemyInRange( const Vector3&, float radius ) override
            {
                // Records the radius asked for enemies; the range test expects 3.
                askedEnemyRadius = radius;
                return enemyNear;
            }
            bool playerNear = false;
            bool enemyNear = false;
            float askedPlayerRangeSquared = 0.0f;
            float askedEnemyRadius = 0.0f;
        };

        // Save stream that keeps floats in memory by name, so a component saved into it can be
        // loaded back from the same object.
        class GrowStream final : public SaveDataStream
        {
          public:
            GrowStream() : SaveDataStream( nullptr, nullptr ) {}
            bool writeFloat( const char* pName, float value ) override
            {
                values[ pName ] = value;
                return true;
            }
            // A name that was never written returns false and leaves *pValue untouched.
            bool readFloat( float* pValue, const char* pName ) override
            {
                const auto found = values.find( pName );
                if( found == values.end() )
                {
                    return false;
                }
                *pValue = found->second;
                return true;
            }
            // Tests edit entries directly to hand load a bad value, such as a negative rotTime.
            std::map< std::string, float > values;
        };

        // A row of plants on dirt at y = 9 and 10 of a 64-voxel island (the soil under a plant's downward attach list
        // is read half a voxel further down), their stage templates, the light from straight
        // above at noon, and the island's fluid.
        struct GrowWorld
        {
            // The registry is filled in the constructor and destroyed last in the destructor,
            // after the entity world that was built from it.
            test::RecordingAllocator typeAllocator;
            ComponentTypeRegistry types{};
            // The plant: one voxel, ten photosynthetic points along +x, one fluid check point, soil below.
            std::vector< Vector3 > plantVoxel{ Vector3{ 0.0f, 0.0f, 0.0f, 0.0f } };
            // Spans into plantVoxel, which is declared earlier and so already built here; none of
            // these vectors is resized after construction, so the spans stay valid, but copying or
            // moving a GrowWorld would leave them pointing into the old object.
            std::vector< BlockEntry > plantEntries{ BlockEntry{ BlockTypeIds( 252 ), { plantVoxel.data(), 1u } } };
            // Filled in the constructor before photosyntheticBlocks takes a span of it.
            std::vector< Vector3 > samples;
            std::vector< Vector3 > fluidChecks{ Vector3{ 0.0f, 0.0f, 0.0f, 0.0f } };
            // One voxel below the origin; both the plant (through attach list 2) and the stages
            // (through list 0) use it as their downward support point.
            std::vector< Vector3 > soil{ Vector3{ 0.0f, -1.0f, 0.0f, 0.0f } };
            std::vector< BlockingConfig > plantConfigs{ 1u };
            WorldBlockingInitData plantBlocking{};
            // The stages: two voxels high, held by the voxel below.
            std::vector< Vector3 > stageVoxels{ Vector3{ 0.0f, 0.0f, 0.0f, 0.0f }, Vector3{ 0.0f, 1.0f, 0.0f, 0.0f } };
            // Two voxels high, so a stage needs free room at the plant's position and at the voxel
            // above it.
            std::vector< BlockEntry > stageEntries{ BlockEntry{ BlockTypeIds( 252 ), { stageVoxels.data(), 2u } } };
            std::vector< BlockingConfig > stageConfigs{ 1u };
            WorldBlockingInitData stageBlocking{};
            // Same shape as the stage, but its flags allow placing on dirt only; the stone case in
            // the growth test relies on it.
            WorldBlockingInitData dirtOnlyBlocking{};
            std::unique_ptr< test::EntityTestWorld > pWorld;

            // A 64-voxel cube; the constructor fills y = 9 and 10 with type 1, and tests swap
            // single voxels for 0, 3 or 5 to remove, block or change the ground.
            test::ChunkFixture chunks{ IslandSize{ 64u, 64u, 64u } };
            VoxelFluid* pFluid = nullptr;
            test::RecordingAllocator fluidAllocator;
            test::EventSystemFixture events;
            // Records only destroy, spawn and mark-dirty events, the three kinds the tests look
            // for after an update.
            test::RecordingHandler handler{ { DestroyEventData::SignatureCrc, SpawnEventData::SignatureCrc,
                                              MarkAsDirtyForSaveEventData::SignatureCrc } };
            GrowPositions positions;
            ServerBlockTypes blockTypes{};

            // Single-entry lists for the config; the plants' templates are also set directly in
            // the constructor instead of being drawn by initialize.
            std::vector< uint32_t > nextTemplates{ NextStageTemplate };
            std::vector< uint32_t > rottenTemplates{ RottenStageTemplate };
            ServerGrowComponent::InitData config{};
            std::vector< ServerGrowComponent > plants;
            std::vector< WorldBlockingComponentState > blocking;
            // Its data is the plants vector, so update walks the plants as slotCount slots of
            // sizeof(ServerGrowComponent).
            ChunkHeader chunk{};

            // Templates the island theme grows; setting themePropTemplateCount to 0 makes every
            // next stage unknown to the theme, and growth tests overwrite the first entry.
            uint32_t themeProps[ 2 ] = { NextStageTemplate, DirtOnlyStageTemplate };
            // Index of the plant waiting to change stage; update moves it through
            // services.pCursor, and it stays GrowCursorNone while nothing runs.
            uint32_t cursor = GrowCursorNone;
            DayTimeValues day{ false, 0.25f };  // noon: the sun straight above with a sun angle of 0
            GrowServices services{};
            ComponentUpdateContext context{};

            explicit GrowWorld( uint32_t plantCount )
            {
                // Samples at x = 0..9 relative to the plant, so shade(plant, n) roofs exactly the
                // first n of them.
                for( uint32_t index = 0u; index < PhotosynthesisSamples; ++index )
                {
                    samples.push_back( Vector3{ float( index ), 0.0f, 0.0f, 0.0f } );
                }
                BlockingConfig& plant = plantConfigs[ 0 ];
                plant.blockData = { plantEntries.data(), 1u };
                // The plant's soil point sits in attach list 2, the list whose bit is set in the
                // flags below.
                plant.attachBlocks[ 2 ].blocks = { soil.data(), 1u };
                plant.photosyntheticBlocks = { samples.data(), uint32_t( samples.size() ) };
                plant.fluidCheckBlocks = { fluidChecks.data(), 1u };
                plantBlocking.commonInitData.blockingConfigs = { plantConfigs.data(), 1u };
                plantBlocking.commonInitData.flags = 1u << 2u;  // the soil list 2 feeds it
                BlockingConfig& stage = stageConfigs[ 0 ];
                stage.blockData = { stageEntries.data(), 1u };
                // The stage attaches through list 0 and has no photosynthetic or fluid points, so
                // for it the component only checks room and support.
                stage.attachBlocks[ 0 ].blocks = { soil.data(), 1u };
                stageBlocking.commonInitData.blockingConfigs = { stageConfigs.data(), 1u };
                // Copies the config span first and only then replaces the flags, so the dirt-only
                // stage differs from the ordinary one in its placement rule alone.
                dirtOnlyBlocking.commonInitData = stageBlocking.commonInitData;
                dirtOnlyBlocking.commonInitData.flags = 1u << WorldBlockingFlags_PlaceableOnDirtOnly;

                // The component types must exist before the entity world is created from them.
                EXPECT_TRUE( createIslandComponentTypes( &types, &typeAllocator, getServerComponentCallbacks() ) );
                const auto stageSpec = [ & ]( uint32_t crc, const WorldBlockingInitData* pBlocking )
                {
                    test::TemplateSpec spec;
                    spec.templateCrc = crc;
                    spec.name = "stage";
                    spec.components = { test::declare( EntityBaseServerComponent::TypeCrc, "base" ),
                                        test::declare( WorldBlockingComponent::TypeCrc, "blocking", pBlocking ) };
                    return spec;
                };
                std::vector< test::TemplateSpec > specs{ stageSpec( NextStageTemplate, &stageBlocking ),
                                                         stageSpec( RottenStageTemplate, &stageBlocking ),
                                                         stageSpec( DirtOnlyStageTemplate, &dirtOnlyBlocking ) };
                // Registers the three stage templates, so the component can find a next stage's
                // blocking shape; a crc with no template has no shape.
                pWorld = std::make_unique< test::EntityTestWorld >(
                    &types, std::move( specs ), EntityBaseServerComponent::TypeCrc, getIslandPredeclaredComponentTypes(),
                    IslandPredeclaredComponentTypeCount );

                for( uint32_t x = 0u; x < 64u; ++x )
                {
                    for( uint32_t z = 0u; z < 64u; ++z )
                    {
                        // Two solid layers of type 1 under every column; plants at y = 11 find
                        // their support at y = 10.
                        chunks.set( x, GroundY - 1u, z, 1u );
                        chunks.set( x, GroundY, z, 1u );
                    }
                }
                VoxelFluidCreateResult created = VoxelFluid::create( &fluidAllocator, IslandSize{ 64u, 64u, 64u } );
                EXPECT_EQ( created.error, ErrorId_Ok );
                pFluid = created.clear.pFluid;
                // Steps the fluid clear until it returns something other than ErrorId_TimeOut, so
                // it has finished before any test writes a cell.
                while( created.clear.step() == ErrorId_TimeOut )
                {
                }
                EXPECT_TRUE( registerIslandEventTypes( &events.system ) );
                events.system.addHandler( &handler );
                for( uint32_t type = 0u; type < 256u; ++type )
                {
                    // A neutral modifier for each of the 256 block types, so the soil only changes
                    // growth when a test lowers one.
                    blockTypes.types[ type ].growSpeedModifier = 1.0f;
                }

                config.nextGrowStateTemplates = { nextTemplates.data(), 1u };
                config.rottenStateTemplates = { rottenTemplates.data(), 1u };
                // With the offset at 0 for these plants, a plant is ripe once slotAge reaches 100.
                config.growTime = 100.0f;
                config.growLightTypes = ServerGrowComponent::Sun;
                plants.resize( plantCount );
                blocking.resize( plantCount );
                for( uint32_t index = 0u; index < plantCount; ++index )
                {
                    ServerGrowComponent& grow = plants[ index ];
                    grow = ServerGrowComponent{};
                    // Created from the shared config; the stage templates are then set directly,
                    // so no random draw is involved.
                    EXPECT_EQ( createGrowComponent( &grow.header, &config, nullptr ), 0 );
                    // Ids start at 100, so plant index i appears in dispatched events as 100 + i.
                    grow.header.entityId = EntityId( 100u + index );
                    grow.header.flags = ComponentFlag_Active;
                    grow.nextStateTemplate = NextStageTemplate;
                    grow.rottenStateTemplate = RottenStageTemplate;
                    WorldBlockingComponentState& shape = blocking[ index ];
                    shape = WorldBlockingComponentState{};
                    shape.header.entityId = grow.header.entityId;
                    shape.header.flags = ComponentFlag_Active;
                    // Every plant uses the plant shape with its photosynthetic, fluid and soil
                    // points.
                    shape.pInitData = &plantBlocking;
                    shape.activeBlockingConfigIndex = 0u;
                    // Plants 12 voxels apart along z, so the roofs of one do not shade another.
                    shape.position = Vector3{ 10.0f, float( GroundY + 1u ), 10.0f + 12.0f * float( index ), 0.0f };
                    shape.orientation = Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
                }
                // The update walks this chunk, so the plants vector must not be resized after
                // this.
                chunk.pData = reinterpret_cast< uint8_t* >( plants.data() );
                chunk.slotCount = uint16_t( plantCount );

                services.pChunks = &chunks.chunks;
                services.pFluid = pFluid;
                services.pBlockTypes = &blockTypes;
                services.pThemePropTemplates = themeProps;
                services.themePropTemplateCount = 2u;
                services.pPositions = &positions;
                // The component squares this range before asking the position provider.
                services.playerRange = 15.0f;
                services.sunAngle = 0.0f;
                services.pCursor = &cursor;
                context.pEntitySystem = &pWorld->entitySystem;
                context.pEventSystem = &events.system;
                // One second per update, so five updates fill one five-second collection step.
                context.dt = 1.0f;
                context.pDayTime = &day;
                // Blocking states in the same order as the plants, one for each plant.
                context.blocking =
                    WorldBlockingComponents::fromSpan( WorldBlockingComponentSpan{ blocking.data(), blocking.size() } );
                context.pGrow = &services;
            }
            // Removes the handler before the event fixture goes, frees the fluid with the
            // allocator that made it, and releases the entity world before destroying the types it
            // was built from.
            ~GrowWorld()
            {
                events.system.removeListener( &handler );
                VoxelFluid::destroy( &fluidAllocator, pFluid );
                pWorld.reset();
                types.destroy();
            }

            // Pairs a plant with the blocking state at the same index, which holds its position
            // and shape.
            GrowPlantView view( uint32_t index ) { return GrowPlantView{ &plants[ index ], &blocking[ index ] }; }

            // Puts a roof over the first `shaded` photosynthetic points of the plant.
            void shade( uint32_t plant, uint32_t shaded )
            {
                const Vector3& position = blocking[ plant ].position;
                for( uint32_t index = 0u; index < shaded; ++index )
                {
                    // Roof voxels at y = 30, well above the plant at y = 11, at x = plant x +
                    // index and the plant's own z; plants 12 apart along z are not covered.
                    chunks.set( uint32_t( position.x ) + index, 30u, uint32_t( position.z ), 1u );
                }
            }

            // One tick of the grow system over the whole chunk with the shared context.
            void update() { updateGrowComponents( ComponentUpdateRange{ &chunk, sizeof( ServerGrowComponent ) }, context ); }

            // The events of one dispatch, by type: the entity ids.
            std::map< uint32_t, std::vector< EntityId > > dispatch( std::vector< SpawnEventData >* pSpawns = nullptr )
            {
                // Cleared first so the result holds only what this dispatch delivers.
                handler.received.clear();
                events.system.dispatchEvents();
                std::map< uint32_t, std::vector< EntityId > > byType;
                for( const EventHeader* pEvent : handler.received )
                {
                    // Reads each payload as a BaseEntityEvent to get the entity id that the
                    // grouping keys on.
                    const BaseEntityEvent* pData = static_cast< const BaseEntityEvent* >( pEvent->pData );
                    byType[ pEvent->type ].push_back( pData->entityId );
                    if( pEvent->type == SpawnEventData::SignatureCrc && pSpawns != nullptr )
                    {
                        // Whole spawn payloads are copied out for tests that check template, age
                        // and position.
                        pSpawns->push_back( *static_cast< const SpawnEventData* >( pEvent->pData ) );
                    }
                }
                return byType;
            }
        };
    }  // namespace

    // The lit fraction is the unroofed samples over 10; the cases give the full factor above 0.8,
    // nothing below 0.2, and the fraction itself in between, so 7 shaded leaves 3 lit and 0.3.
    TEST( GrowComponent, TheLitFractionGivesTheGrowthFactorBetweenTheTwoThresholds )
    {
        const struct
        {
            uint32_t shaded;  // of 10 points
            float expected;
        } cases[] = {
            { 0u, 1.0f },   // all lit: the full soil factor
            { 1u, 1.0f },   // 0.9 is above 0.8
            { 5u, 0.5f },   // half lit: half the soil factor
            { 7u, 0.3f },
            { 8u, 0.2f },   // exactly the lower threshold still grows
            { 9u, 0.0f },   // 0.1 does not grow
            { 10u, 0.0f },
        };
        for( const auto& c : cases )
        {
            // A fresh world for each case, so roofs from one case do not carry into the next.
            GrowWorld world( 1u );
            world.shade( 0u, c.shaded );
            EXPECT_NEAR( computeGrowthFactor( world.view( 0u ), world.context, world.services ), c.expected, 1e-5f )
                << c.shaded;
        }
    }

    TEST( GrowComponent, GrowthNeedsTheRightLightAThemeStageRoomSupportAndNoRot )
    {
        GrowWorld world( 1u );
        const GrowPlantView plant = world.view( 0u );
        // Baseline: the unchanged world grows, so each later zero comes from the one input just
        // changed.
        ASSERT_GT( computeGrowthFactor( plant, world.context, world.services ), 0.0f );

        // A sun plant does not grow by night; a moon plant does.
        world.day = DayTimeValues{ true, 0.75f };
        EXPECT_EQ( computeGrowthFactor( plant, world.context, world.services ), 0.0f );
        // A moon plant grows at night and gives zero by day; the light type is set back to Sun
        // afterwards.
        world.config.growLightTypes = ServerGrowComponent::Moon;
        EXPECT_GT( computeGrowthFactor( plant, world.context, world.services ), 0.0f );
        world.day = DayTimeValues{ false, 0.25f };
        EXPECT_EQ( computeGrowthFactor( plant, world.context, world.services ), 0.0f );
        world.config.growLightTypes = ServerGrowComponent::Sun;

        // Any rot stops growth.
        world.plants[ 0 ].rotTime = 0.5f;
        EXPECT_EQ( computeGrowthFactor( plant, world.context, world.services ), 0.0f );
        world.plants[ 0 ].rotTime = 0.0f;

        // A next stage the theme does not grow: only with canGrowEverywhere.
        world.services.themePropTemplateCount = 0u;
        EXPECT_EQ( computeGrowthFactor( plant, world.context, world.services ), 0.0f );
        world.config.canGrowEverywhere = true;
        EXPECT_GT( computeGrowthFactor( plant, world.context, world.services ), 0.0f );
        world.config.canGrowEverywhere = false;
        world.services.themePropTemplateCount = 2u;

        // A voxel where the next stage's second voxel goes: no room.
        const Vector3& position = world.blocking[ 0 ].position;
        // Type 3 at y = 12, one above the plant, where the stage's second voxel would go.
        world.chunks.set( uint32_t( position.x ), uint32_t( position.y ) + 1u, uint32_t( position.z ), 3u );
        EXPECT_EQ( computeGrowthFactor( plant, world.context, world.services ), 0.0f );
        world.chunks.set( uint32_t( position.x ), uint32_t( position.y ) + 1u, uint32_t( position.z ), 0u );

        // Nothing below to hold it.
        world.chunks.set( uint32_t( position.x ), GroundY, uint32_t( position.z ), 0u );
        EXPECT_EQ( computeGrowthFactor( plant, world.context, world.services ), 0.0f );

        // A stage that may stand on dirt only: on stone (type 5) it does not grow, on dirt it does.
        world.chunks.set( uint32_t( position.x ), GroundY, uint32_t( position.z ), 5u );
        // Stone supports the ordinary stage, which has no dirt-only rule.
        EXPECT_GT( computeGrowthFactor( plant, world.context, world.services ), 0.0f );
        world.plants[ 0 ].nextStateTemplate = DirtOnlyStageTemplate;
        EXPECT_EQ( computeGrowthFactor( plant, world.context, world.services ), 0.0f );
        world.chunks.set( uint32_t( position.x ), GroundY, uint32_t( position.z ), 1u );
        EXPECT_GT( computeGrowthFactor( plant, world.context, world.services ), 0.0f );

        // No next stage, or one without a blocking shape.
        world.plants[ 0 ].nextStateTemplate = 0u;
        EXPECT_EQ( computeGrowthFactor( plant, world.context, world.services ), 0.0f );
        // Sets both the next stage and a theme prop to a crc with no registered template, so the
        // theme check passes and only the missing shape stops growth.
        world.plants[ 0 ].nextStateTemplate = 0x96a0ffffu;
        world.themeProps[ 0 ] = 0x96a0ffffu;
        EXPECT_EQ( computeGrowthFactor( plant, world.context, world.services ), 0.0f );
    }

    TEST( GrowComponent, TheSoilModifierScalesGrowthWhenThePlantAsksForIt )
    {
        GrowWorld world( 1u );
        // Type 1 is the floor under the plant; halving its modifier changes nothing until the flag
        // is set, and shading 5 of 10 points then multiplies: 0.5 * 0.5 = 0.25.
        world.blockTypes.types[ 1 ].growSpeedModifier = 0.5f;
        const GrowPlantView plant = world.view( 0u );
        EXPECT_NEAR( computeGrowthFactor( plant, world.context, world.services ), 1.0f, 1e-6f );
        world.config.applyAttachmentBlockGrowSpeedModifier = true;
        EXPECT_NEAR( computeGrowthFactor( plant, world.context, world.services ), 0.5f, 1e-6f );
        world.shade( 0u, 5u );
        EXPECT_NEAR( computeGrowthFactor( plant, world.context, world.services ), 0.25f, 1e-6f );
    }

    TEST( GrowComponent, TheRotFactorFollowsTheFluidCoverOrIsFullWhereTheThemeDoesNotGrowTheStage )
    {
        GrowWorld world( 1u );
        const GrowPlantView plant = world.view( 0u );
        const Vector3& position = world.blocking[ 0 ].position;
        // The plant's fluid check point is its origin, so this is the cell the rot factor reads.
        uint8_t* pCell = world.pFluid->getCell( uint32_t( position.x ), uint32_t( position.y ), uint32_t( position.z ) );
        // The low 7 bits give a level out of 127; the cases fit a threshold of 0.1 stretched to 1,
        // so 64 gives (0.504 - 0.1) / 0.9, about 0.449.
        const struct
        {
            uint8_t cell;
            float expected;
        } cases[] = {
            { 0u, 0.0f },
            { 12u, 0.0f },                                    // 0.094: below the threshold
            { 127u, 1.0f },                                   // full
            { 64u, ( 64.0f / 127.0f - 0.1f ) / 0.9f },
            { 0x80u | 127u, 0.0f },                           // a blocked cell holds no fluid
        };
        for( const auto& c : cases )
        {
            *pCell = c.cell;
            EXPECT_NEAR( computeRotFactor( plant, world.context, world.services ), c.expected, 1e-5f ) << int( c.cell );
        }
        *pCell = 0u;
        // Where the theme does not grow the next stage the plant rots at the full rate, whatever canGrowEverywhere.
        world.config.canGrowEverywhere = true;
        world.services.themePropTemplateCount = 0u;
        EXPECT_EQ( computeRotFactor( plant, world.context, world.services ), 1.0f );
        // No rotten stage: no rot.
        world.plants[ 0 ].rottenStateTemplate = 0u;
        EXPECT_EQ( computeRotFactor( plant, world.context, world.services ), 0.0f );
    }

    TEST( GrowComponent, GrowthAndRotAreCollectedOncePerFiveSecondsAndRotDecaysOutOfFluid )
    {
        GrowWorld world( 1u );
        world.shade( 0u, 5u );  // factor 0.5
        ServerGrowComponent& grow = world.plants[ 0 ];
        // Four one-second updates leave the accumulator below five seconds, so nothing is
        // collected and no event is queued.
        for( int tick = 0; tick < 4; ++tick )
        {
            world.update();
        }
        EXPECT_EQ( grow.slotAge, 0.0f );
        EXPECT_TRUE( world.dispatch().empty() );
        // The fifth update collects 5 s * 0.5 = 2.5 into slotAge, resets the accumulator and marks
        // plant 100 dirty for saving.
        world.update();
        EXPECT_NEAR( grow.slotAge, 2.5f, 1e-6f );
        EXPECT_EQ( grow.stepAccumulator, 0.0f );
        EXPECT_EQ( world.dispatch()[ MarkAsDirtyForSaveEventData::SignatureCrc ], std::vector< EntityId >{ 100u } );

        // Standing in full fluid the plant rots and stops growing.
        const Vector3& position = world.blocking[ 0 ].position;
        *world.pFluid->getCell( uint32_t( position.x ), uint32_t( position.y ), uint32_t( position.z ) ) = 127u;
        // A rot factor of 1 over five seconds adds 5 to rotTime, and growth stays 0 while rotTime
        // is above 0.
        for( int tick = 0; tick < 5; ++tick )
        {
            world.update();
        }
        EXPECT_NEAR( grow.rotTime, 5.0f, 1e-6f );
        EXPECT_NEAR( grow.slotAge, 2.5f, 1e-6f );

        // Out of the fluid the rot decays by the elapsed time; growth resumes once it is back at 0.
        *world.pFluid->getCell( uint32_t( position.x ), uint32_t( position.y ), uint32_t( position.z ) ) = 0u;
        // Set to 7 so the next step leaves 7 - 5 = 2, still above 0, and the step after that would
        // go below 0 and stops at 0.
        grow.rotTime = 7.0f;
        for( int tick = 0; tick < 5; ++tick )
        {
            world.update();
        }
        EXPECT_NEAR( grow.rotTime, 2.0f, 1e-6f );
        EXPECT_NEAR( grow.slotAge, 2.5f, 1e-6f );
        // This step takes 2 - 5 down to 0 and adds another 2.5, giving 2.5 + 2.5 = 5.
        for( int tick = 0; tick < 5; ++tick )
        {
            world.update();
        }
        EXPECT_EQ( grow.rotTime, 0.0f );
        // The rot reached 0 in this step, so the growth of the same step already counts.
        EXPECT_NEAR( grow.slotAge, 5.0f, 1e-6f );
    }

    TEST( GrowComponent, OnlyThePlantAtTheCursorChangesItsStageOneATick )
    {
        GrowWorld world( 2u );
        // At 1/30 s a tick the five-second accumulator does not fill in these few ticks, so
        // slotAge stays at 110 and ripeness is judged from it alone.
        world.context.dt = 1.0f / 30.0f;
        for( ServerGrowComponent& grow : world.plants )
        {
            grow.slotAge = 110.0f;  // ripe: 110 + offset 0 >= 100
        }
        // The first tick finds the plants waiting and points the cursor at the first.
        world.update();
        EXPECT_EQ( world.cursor, 0u );
        EXPECT_TRUE( world.dispatch().empty() );

        std::vector< SpawnEventData > spawns;
        // The second tick acts on the plant at the cursor: it destroys plant 100, spawns the next
        // stage and moves the cursor on.
        world.update();
        std::map< uint32_t, std::vector< EntityId > > events = world.dispatch( &spawns );
        EXPECT_EQ( events[ DestroyEventData::SignatureCrc ], std::vector< EntityId >{ 100u } );
        ASSERT_EQ( spawns.size(), 1u );
        EXPECT_EQ( spawns[ 0 ].entityTemplate, NextStageTemplate );
        EXPECT_EQ( spawns[ 0 ].age, 10.0f );  // the surplus growth time
        // The stage spawns at the plant's own position; the z check tells the two plants apart.
        EXPECT_EQ( spawns[ 0 ].position.z, world.blocking[ 0 ].position.z );
        // The spawn carries these fixed values for spawner, affiliation and cluster; the test pins
        // them as they are.
        EXPECT_EQ( spawns[ 0 ].spawner, InvalidEntityId );
        EXPECT_EQ( spawns[ 0 ].affiliation, 0xffffffffu );
        EXPECT_EQ( spawns[ 0 ].clusterId, 0xffu );
        EXPECT_EQ( world.cursor, 1u );

        // The first plant is gone with the dispatch, so the second is now the walk's first: the cursor finds it
        // again on the next tick and it changes on the one after.
        world.plants[ 0 ].header.entityId = InvalidEntityId;
        world.blocking[ 0 ].header.entityId = InvalidEntityId;
        world.update();
        EXPECT_TRUE( world.dispatch()[ DestroyEventData::SignatureCrc ].empty() );
        EXPECT_EQ( world.cursor, 0u );
        world.update();
        events = world.dispatch();
        EXPECT_EQ( events[ DestroyEventData::SignatureCrc ], std::vector< EntityId >{ 101u } );
    }

    TEST( GrowComponent, ARipePlantWaitsWhileAPlayerOrEnemyIsNear )
    {
        GrowWorld world( 1u );
        // Ripe at exactly growTime, since 100 + 0 reaches 100.
        world.plants[ 0 ].slotAge = 100.0f;
        world.positions.playerNear = true;
        for( int tick = 0; tick < 10; ++tick )
        {
            world.update();
            EXPECT_TRUE( world.dispatch()[ DestroyEventData::SignatureCrc ].empty() );
        }
        // The asked range is playerRange squared: 15 * 15 = 225.
        EXPECT_EQ( world.positions.askedPlayerRangeSquared, 225.0f );
        world.positions.playerNear = false;
        world.positions.enemyNear = true;
        world.update();
        EXPECT_TRUE( world.dispatch()[ DestroyEventData::SignatureCrc ].empty() );
        EXPECT_EQ( world.positions.askedEnemyRadius, 3.0f );
        world.positions.enemyNear = false;
        // Creative reaches further.
        world.services.playerRange = 20.0f;
        // After the earlier ticks, one update with nobody near changes the plant, and the squared
        // range asked follows the new playerRange: 20 * 20 = 400.
        world.update();
        EXPECT_EQ( world.dispatch()[ DestroyEventData::SignatureCrc ], std::vector< EntityId >{ 100u } );
        EXPECT_EQ( world.positions.askedPlayerRangeSquared, 400.0f );
    }

    TEST( GrowComponent, ARottenPlantIsReplacedByItsRottenStageAtTheCursor )
    {
        GrowWorld world( 1u );
        // With the theme props cleared the plant rots at the full rate; as in the cursor test, the
        // first update only finds the plant and the second replaces it with the rotten template
        // instead of the next stage.
        world.plants[ 0 ].rotTime = 60.0f;
        world.services.themePropTemplateCount = 0u;  // rots at the full rate
        world.update();
        EXPECT_TRUE( world.dispatch()[ DestroyEventData::SignatureCrc ].empty() );
        std::vector< SpawnEventData > spawns;
        world.update();
        world.dispatch( &spawns );
        ASSERT_EQ( spawns.size(), 1u );
        EXPECT_EQ( spawns[ 0 ].entityTemplate, RottenStageTemplate );
    }

    TEST( GrowComponent, NothingChangesWithGrowingDisabledOrWithoutTheIslandsGrowServices )
    {
        GrowWorld world( 1u );
        world.plants[ 0 ].slotAge = 100.0f;
        // Both this settings bit and the missing grow services stop update before anything is
        // collected or waited on: no events, no accumulated time, and the cursor stays at
        // GrowCursorNone.
        world.context.gameplaySettings = SessionGameplaySettingsMask_DisableGrowing;
        for( int tick = 0; tick < 10; ++tick )
        {
            world.update();
        }
        world.context.gameplaySettings = 0u;
        world.context.pGrow = nullptr;
        for( int tick = 0; tick < 10; ++tick )
        {
            world.update();
        }
        EXPECT_TRUE( world.dispatch().empty() );
        EXPECT_EQ( world.plants[ 0 ].stepAccumulator, 0.0f );
        EXPECT_EQ( world.cursor, GrowCursorNone );
    }

    TEST( GrowComponent, InitializeDrawsTheStagesAndOffsetAndTheTimesSurviveASave )
    {
        GrowWorld world( 1u );
        std::vector< uint32_t > next{ 0x11u, 0x22u, 0x33u };
        // Three candidates, so the check after initialize shows that it picks one of the config's
        // next stages.
        world.config.nextGrowStateTemplates = { next.data(), 3u };
        MersenneTwister random{};
        // A fixed seed, so the drawn offset and stage are the same on every run.
        random.seed( 96u );
        IslandComponentContext island;
        island.pRandom = &random;
        ServerGrowComponent grow{};
        ASSERT_EQ( createGrowComponent( &grow.header, &world.config, nullptr ), 0 );
        EXPECT_EQ( grow.slotAge, 0.0f );
        grow.slotAge = 12.0f;  // the creation parameter Age
        // initialize draws randomOffset in [-15, 15) and one of the three next templates, takes
        // the config's only rotten template, and keeps the preset slotAge.
        ASSERT_EQ( initializeGrowComponent( &grow.header, &island, 0u ), 0 );
        EXPECT_GE( grow.randomOffset, -15.0f );
        EXPECT_LT( grow.randomOffset, 15.0f );
        EXPECT_TRUE( grow.nextStateTemplate == 0x11u || grow.nextStateTemplate == 0x22u ||
                     grow.nextStateTemplate == 0x33u );
        EXPECT_EQ( grow.rottenStateTemplate, RottenStageTemplate );
        EXPECT_EQ( grow.slotAge, 12.0f );

        grow.rotTime = 4.5f;
        GrowStream stream;
        // slotAge is written under the name growTime and rotTime under its own name.
        saveGrowComponent( &grow.header, &stream, nullptr );
        EXPECT_EQ( stream.values[ "growTime" ], 12.0f );
        EXPECT_EQ( stream.values[ "rotTime" ], 4.5f );
        ServerGrowComponent loaded{};
        ASSERT_EQ( createGrowComponent( &loaded.header, &world.config, nullptr ), 0 );
        loadGrowComponent( &loaded.header, &stream, nullptr, 0u );
        EXPECT_EQ( loaded.slotAge, 12.0f );
        EXPECT_EQ( loaded.rotTime, 4.5f );
        // A saved time that is no time is not taken.
        stream.values[ "rotTime" ] = -3.0f;
        // Loads into the component that already holds 4.5, so the refused value leaves that value
        // in place.
        loadGrowComponent( &loaded.header, &stream, nullptr, 0u );
        EXPECT_EQ( loaded.rotTime, 4.5f );
    }
}  // namespace quor
