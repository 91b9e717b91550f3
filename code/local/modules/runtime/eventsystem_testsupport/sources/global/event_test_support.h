#pragma once

#include "eventsystem/sources/global/event_data.h"
#include "eventsystem/sources/global/event_system.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <vector>

namespace quor::test
{
    // An event system over its own 1 MB block; unregisters what is left before it goes.
    struct EventSystemFixture
    {
        void* pBlock = std::aligned_alloc( 16u, EventSystemMemorySize );
        EventSystem system;

        EventSystemFixture() { EXPECT_TRUE( system.create( MemoryRange{ pBlock, EventSystemMemorySize } ) ); }
        ~EventSystemFixture()
        {
            unregisterIslandEventTypes( &system );
            const MemoryRange block = system.destroy();
            EXPECT_EQ( block.pData, pBlock );
            std::free( pBlock );
        }

        template< typename T >
        bool post( const T& data, const char* pSource = "Test" )
        {
            return system.postEventData( data, pSource );
        }
    };

    // Records every event it receives and can run an action from inside its handle.
    class RecordingHandler : public EventHandler
    {
      public:
        explicit RecordingHandler( std::vector< uint32_t > handledTypes, const char* pHandlerName = "Recording" )
            : EventHandler( pHandlerName ), types( std::move( handledTypes ) )
        {
        }

        void handle( const EventHeader* pEvent ) override
        {
            received.push_back( pEvent );
            if( onHandle )
            {
                onHandle( pEvent );
            }
        }
        void appendHandledEventTypes( EventTypeList* pList ) const override
        {
            for( const uint32_t type : types )
            {
                pList->append( type );
            }
        }

        std::vector< uint32_t > types;
        std::vector< const EventHeader* > received;
        std::function< void( const EventHeader* ) > onHandle;
    };

    // A gameplay event of the type with no sorting order and no source or target entity.
    GameplayEventData makeGameplayEvent( uint32_t type );
}  // namespace quor::test
