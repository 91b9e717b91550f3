/*
 * Test fixtures for the input system. SetUp builds a system with a 64-event queue and no window
 * through the fixture's recording allocator. create drains the queue, so each test starts with
 * nothing pending, and TearDown destroys the last system. drain, connectedDevice and typesOf turn
 * queue contents into vectors that a test can compare whole.
 */
#pragma once

#include "input/sources/global/input_platform.h"
#include "input/sources/global/input_system.h"

#include "testsupport/sources/global/test_allocator.h"
#include "testsupport/sources/global/trace_recorder.h"

#include <gtest/gtest.h>

#include <vector>

namespace quor::test
{
    // An input system on the windowless back end, with the back end's three connect events already taken.
    class InputSystemTest : public ::testing::Test
    {
      protected:
        void SetUp() override { create( 64u, nullptr ); }
        void TearDown() override { destroy(); }

        void create( uint32_t capacity, void* pWindow )
        {
            // Any system from an earlier create is destroyed first, so a test may call create
            // again with another capacity or window.
            destroy();
            InputSystemCreationParameters parameters = {};
            parameters.eventQueueCapacity = capacity;
            parameters.pWindow = pWindow;
            pSystem = input::createInputSystem( &allocator, parameters );
            // A fatal assertion here returns from create only, which leaves pSystem null for the
            // calling test.
            ASSERT_NE( nullptr, pSystem );
            pState = pSystem->pPlatformState;
            drain();
        }

        void destroy()
        {
            input::destroyInputSystem( &allocator, pSystem );
            pSystem = nullptr;
            pState = nullptr;
        }

        std::vector< InputEvent > drain()
        {
            std::vector< InputEvent > events;
            InputEvent event;
            // Pops until the system reports an empty queue, and keeps the events in the order they
            // were queued.
            while( input::popInputEvent( &event, pSystem ) )
            {
                events.push_back( event );
            }
            return events;
        }

        // A connected device of its own, for the tests that need one besides the back end's.
        int32_t connectedDevice( InputDeviceType type, const char* pName )
        {
            const int32_t id = input::createInputDevice( pSystem, type, pName );
            // Drains whatever connecting queued, so the test's next drain holds only the events it
            // caused.
            EXPECT_TRUE( input::connectInputDevice( pSystem, id, 0u ) );
            drain();
            return id;
        }

        RecordingAllocator allocator;
        TraceRecorder traces;
        InputSystem* pSystem = nullptr;
        InputPlatformState* pState = nullptr;
    };

    // The type of each event, in queue order, so that a whole sequence is checked with one
    // expectation.
    inline std::vector< uint32_t > typesOf( const std::vector< InputEvent >& events )
    {
        std::vector< uint32_t > types;
        for( const InputEvent& event : events )
        {
            types.push_back( event.type );
        }
        return types;
    }
}
