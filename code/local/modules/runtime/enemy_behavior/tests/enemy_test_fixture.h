/*
 * Builds one enemy server control component inside a zeroed, 16-byte-aligned byte buffer and
 * connects it to in-memory fakes for attributes, entity positions, area counts and a one-leaf
 * behavior tree. The constructor lays the voxel floor, fills the init config and points the
 * component's connectors and the update services at the fixture's own fields, so a test can change
 * any of them before calling create(). create() runs creation and then initialization and marks
 * the fixture for shutdown. tick() then steps updateEnemy with a fixed dt and advances the tick
 * counter after each step.
 */
#pragma once

// One enemy on a floor with fake island services, shared by the enemy control and enemy node function tests.

#include "enemy_behavior/sources/global/enemy_control_component.h"

#include "base/sources/global/random.h"
#include "behaviortree/sources/global/bt_function_tables.h"
#include "character_movement/sources/global/movement_mesh.h"
#include "server_components/sources/global/island_component_context.h"
#include "server_components/sources/global/position_provider.h"
#include "testsupport/sources/global/test_allocator.h"
#include "vx_fluid/sources/global/voxel_fluid.h"
#include "vx_world/sources/global/island_theme.h"
#include "vx_world_testsupport/sources/global/vx_world_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>

namespace quor
{
    namespace enemytest
    {
        constexpr float TickLength = 1.0f / 30.0f;
        constexpr float GroundTop = 11.0f;  // the top of the floor at y = 10
        constexpr EntityId EnemyId = 20u;
        // The fakes answer only for this impact id; every call with any other id returns false.
        constexpr uint32_t EnemyImpactId = 0x1234u;

        class FakeAttributes final : public EnemyImpactAttributes
        {
          public:
            // A read succeeds only when the impact id matches and the name is already a key in
            // values; otherwise *pValue is left untouched.
            bool getAttributeValue( float* pValue, uint32_t impactId, uint32_t nameId ) override
            {
                const auto found = values.find( nameId );
                if( impactId != EnemyImpactId || found == values.end() )
                {
                    return false;
                }
                *pValue = found->second;
                return true;
            }
            // Every attribute runs from 0 to 100.
            bool getAttributeFraction( float* pFraction, uint32_t impactId, uint32_t nameId ) override
            {
                float value = 0.0f;
                if( !getAttributeValue( &value, impactId, nameId ) )
                {
                    return false;
                }
                *pFraction = std::clamp( value / 100.0f, 0.0f, 1.0f );
                return true;
            }
            // Only names already in values can be changed here, unlike setAttributeFraction, which
            // also adds missing names.
            bool setAttributeValue( uint32_t impactId, uint32_t nameId, float value ) override
            {
                if( impactId != EnemyImpactId || values.find( nameId ) == values.end() )
                {
                    return false;
                }
                values[ nameId ] = value;
                return true;
            }
            bool setAttributeFraction( uint32_t impactId, uint32_t nameId, float fraction ) override
            {
                if( impactId != EnemyImpactId )
                {
                    return false;
                }
                // fractionWrites counts every accepted fraction write, so a test can check how
                // often the component wrote one.
                ++fractionWrites;
                // A fraction of 0.4 is stored as 40.
                values[ nameId ] = fraction * 100.0f;
                return true;
            }

            std::map< uint32_t, float > values;
            uint32_t fractionWrites = 0u;
        };

        class FakePositions final : public PositionProvider
        {
          public:
            // The unnamed last parameter is ignored. Ids that are not keys in positions fail, and
            // the orientation, when asked for, is always identity.
            bool getEntityTransform( Vector3* pPosition, Quaternion* pOrientation, EntityId id, uint32_t ) override
            {
                const auto found = positions.find( id );
                if( found == positions.end() )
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
            std::map< EntityId, Vector3 > positions;
        };

        class FixedCounts final : public EnemyAreaCounts
        {
          public:
            // Areas 0 to 4 get a pointer into counts, which the caller may change; area 5 or
            // higher gets nullptr.
            uint64_t* getCurrentEnemyCount( uint32_t area ) override { return area < 5u ? &counts[ area ] : nullptr; }
            uint64_t counts[ 5 ] = {};
        };

        // The node function of the test trees: counts its calls.
        inline uint32_t s_treeCalls = 0u;
        inline BTNodeState countCall( BTContextBase*, BTNodeParamBase* )
        {
            ++s_treeCalls;
            return BTNodeState_Success;
        }

        // One enemy on a floor (its top at y = 11 over x, z in [8, 56)), in a record of its own.
        struct EnemyFixture
        {
            test::ChunkFixture world{ IslandSize{ 64u, 64u, 64u } };
            // This buffer is the component's storage, and pEnemy aliases it, so copying the
            // fixture would leave the copy pointing at the original's buffer.
            alignas( 16 ) uint8_t memory[ EnemyServerControlComponent::ComponentSize ] = {};
            EnemyServerControlComponent* pEnemy = reinterpret_cast< EnemyServerControlComponent* >( memory );
            EnemyServerControlComponent::InitData config{};
            // The enemy starts at the centre of block column (20, 20), standing on the floor's top
            // face.
            Vector3 position{ 20.5f, GroundTop, 20.5f, 0.0f };
            Quaternion orientation{ 0.0f, 0.0f, 0.0f, 1.0f };
            uint32_t impactId = EnemyImpactId;
            FakeAttributes attributes;
            FakePositions positions;
            FixedCounts counts;
            MersenneTwister random{};
            MwcRandom mwc{};
            GravityConfig gravity{ 40.0f, 2.0f, 3.0f, 10.0f, 35.0f, 0.66f, 0.5f, 40.0f, 35.0f };
            test::RecordingAllocator allocator;
            IslandComponentContext island;
            EnemyUpdateServices services;
            ComponentUpdateContext context;
            BTFunctionTableEntry treeEntry{ &countCall, 0u, 0u };
            BTFunctionTable functions{ &treeEntry, 1u };
            // tree.nodes is pointed at this node in the constructor, and treeResource keeps the
            // tree's address, so both depend on the fixture staying in place.
            BehaviorTreeNode rootNode{ BTNodeType_Leaf, 0u, 0xffffu, 0xffffu, 0xffffu, 255u, 0u };
            BehaviorTree tree{};
            BehaviorTreeResource treeResource{ &tree };

            EnemyFixture()
            {
                // The loop sets voxel type 1 at y = 10 for x and z from 8 to 55, which gives a 48
                // by 48 floor.
                for( uint32_t x = 8u; x < 56u; ++x )
                {
                    for( uint32_t z = 8u; z < 56u; ++z )
                    {
                        world.set( x, 10u, z, 1u );
                    }
                }
                config.separationRadius = 2.0f;
                config.moveBackwardsDistance = 5.0f;
                config.angleLerpSpeed = 3.5f;
                config.underWaterSpeedMultiplier = 1.0f;
                config.pushbackConfig = { 1.0f, 4u, true };
                config.sizeInBlocks = Vector3{ 1.0f, 2.0f, 1.0f, 0.0f };
                config.affiliation = 2;
                config.breatheThroughLungs = true;
                config.movementMeshConfig.maxStepHeight = 2.0f;
                tree.nodes = { &rootNode, 1u };
                random.seed( 7u );
                mwc.initDefault();
                pEnemy->header.entityId = EnemyId;
                pEnemy->header.flags = ComponentFlag_Active;
                // Each connector points at a fixture field, so a test moves, turns or
                // re-identifies the enemy by writing position, orientation or impactId.
                pEnemy->connectorPosition = { &position, nullptr };
                pEnemy->connectorOrientation = { &orientation, nullptr };
                pEnemy->connectorImpactId = { &impactId, nullptr };
                island.pAllocator = &allocator;
                island.pVoxels = &world.chunks;
                island.pEnemyAreaCounts = &counts;
                services.pVoxels = &world.chunks;
                services.pAttributes = &attributes;
                services.pPositions = &positions;
                services.pRandom = &random;
                services.pMwc = &mwc;
                services.pGravity = &gravity;
                context.dt = TickLength;
                // The tick counter starts at 100.
                context.tick = 100u;
                context.pEnemies = &services;
            }
            ~EnemyFixture()
            {
                // Shutdown runs whenever create() was called, even if initialization returned an
                // error.
                if( created )
                {
                    shutdownEnemyServerControlComponent( &pEnemy->header, &island );
                }
            }

            int32_t create()
            {
                // If creation fails, the test records a non-fatal failure, but initialization
                // still runs.
                EXPECT_EQ( createEnemyServerControlComponent( &pEnemy->header, &config, nullptr ), 0 );
                const int32_t result = initializeEnemyServerControlComponent( &pEnemy->header, &island, 0u );
                // The fixture is marked as created whatever initialization returned, so the
                // destructor still calls shutdown.
                created = true;
                return result;
            }
            EnemyControlState& data() { return *getEnemyControlData( pEnemy ); }
            // Each step runs updateEnemy with the current context.tick and then increments it, so
            // tick( 3 ) on a new fixture runs ticks 100, 101 and 102 and leaves the counter at
            // 103.
            void tick( uint32_t count = 1u )
            {
                for( uint32_t index = 0u; index < count; ++index )
                {
                    updateEnemy( pEnemy, context );
                    ++context.tick;
                }
            }
            bool created = false;
        };
    }  // namespace enemytest
}  // namespace quor
