#pragma once

// A small island for the movement tests: flat ground with its top at y = 11 over x, z in [16, 64) (the edge at
// x = 64), a staircase of one-voxel steps climbing along +x from x = 40 (z in [16, 24)), and a wall three voxels
// high along x in [16, 40) at z = 50.

#include "character_movement/sources/global/player_movement.h"

#include "testsupport/sources/global/test_allocator.h"
#include "vx_fluid/sources/global/voxel_fluid.h"
#include "vx_world/sources/global/island_theme.h"
#include "vx_world_testsupport/sources/global/vx_world_test_support.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace quor::test
{
    constexpr float GroundTop = 11.0f;
    constexpr uint32_t EdgeX = 64u;
    constexpr uint32_t StairsX = 40u;
    constexpr uint32_t WallZ = 50u;

    inline GravityConfig makeDefaultGravity() { return GravityConfig{ 40.0f, 2.0f, 3.0f, 10.0f, 35.0f, 0.66f, 0.5f, 40.0f, 35.0f }; }

    // The player's attributes as plain values.
    class FakeAttributes : public PlayerMovementAttributes
    {
      public:
        bool getAttribute( float* pValue, uint32_t nameId ) override
        {
            const auto found = values.find( nameId );
            if( found == values.end() )
            {
                return false;
            }
            *pValue = found->second;
            return true;
        }
        bool setAttribute( uint32_t nameId, float value ) override
        {
            values[ nameId ] = value;
            return true;
        }
        bool getLinkedMaximum( float* pValue, uint32_t nameId ) override
        {
            if( nameId != HealthAttributeNameId )
            {
                return false;
            }
            *pValue = maximumHealth;
            return true;
        }

        std::map< uint32_t, float > values;
        float maximumHealth = 100.0f;
    };

    struct MovementWorld
    {
        ChunkFixture world{ IslandSize{ 128u, 64u, 128u } };

        MovementWorld()
        {
            for( uint32_t x = 16u; x < EdgeX; ++x )
            {
                for( uint32_t z = 16u; z < EdgeX; ++z )
                {
                    world.set( x, 10u, z, 1u );
                }
            }
            for( uint32_t step = 0u; step < 4u; ++step )
            {
                for( uint32_t z = 16u; z < 24u; ++z )
                {
                    for( uint32_t y = 11u; y <= 11u + step; ++y )
                    {
                        world.set( StairsX + step, y, z, 1u );
                    }
                }
            }
            for( uint32_t x = 16u; x < StairsX; ++x )
            {
                for( uint32_t y = 11u; y < 14u; ++y )
                {
                    world.set( x, y, WallZ, 1u );
                }
            }
        }
        const ChunkHandler* voxels() const { return &world.chunks; }
    };

    // A walking player on the fixture with default gravity and the fake attributes (health 100).
    struct PlayerFixture : MovementWorld
    {
        GravityConfig gravity = makeDefaultGravity();
        FakeAttributes attributes;
        PlayerMovementState state{};
        PlayerMovementInput input{};
        PlayerMovementContext context{};

        PlayerFixture()
        {
            initializePlayerMovementState( &state );
            state.movementSpeed = 6.0f;
            state.maxJumps = 2u;
            attributes.values[ HealthAttributeNameId ] = 100.0f;
            input.cameraOrientation = Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };  // looking along +z
            context.pVoxels = voxels();
            context.pGravity = &gravity;
            context.pAttributes = &attributes;
            context.entity = 0u;
            context.pEventSourceName = "Server";
        }

        void placeAt( float x, float y, float z )
        {
            state.position = Vector3{ x, y, z, 0.0f };
            state.targetPosition = state.position;
            state.fallStartHeight = y;
        }

        // One player tick as the simulation step runs it (with one client state per tick): fall damage, gravity, then
        // the horizontal move; the buttons of this tick become the previous ones.
        void tick()
        {
            applyFallDamage( &state, context );
            applyPlayerVerticalMovement( &state, 1.0f / 30.0f, context );
            character_movement_update( &state, input, context, false );
            input.previousButtonsPressed = input.buttonsPressed;
            ++input.simulationTimeIndex;
        }
        float health() { return attributes.values[ HealthAttributeNameId ]; }
    };

    // A cleared fluid of the island's size.
    struct FluidGrid
    {
        RecordingAllocator allocator;
        VoxelFluid* pFluid = nullptr;

        explicit FluidGrid( const IslandSize& size )
        {
            VoxelFluidCreateResult result = VoxelFluid::create( &allocator, size );
            EXPECT_EQ( result.error, ErrorId_Ok );
            pFluid = result.clear.pFluid;
            while( result.clear.step() == ErrorId_TimeOut )
            {
            }
        }
        ~FluidGrid() { VoxelFluid::destroy( &allocator, pFluid ); }
        uint8_t& at( uint32_t x, uint32_t y, uint32_t z ) { return *pFluid->getCell( x, y, z ); }
    };
}  // namespace quor::test
