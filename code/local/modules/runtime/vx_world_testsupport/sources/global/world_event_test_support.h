#pragma once

// World event records in test memory.

#include "vx_world/sources/global/world_event.h"

#include <cstring>
#include <vector>

namespace quor::test
{
    // Packs elements of different types back to back, 8-aligned, as the game data does.
    class PolymorphicBuilder
    {
      public:
        template< typename T >
        PolymorphicBuilder& add( const T& element )
        {
            offsets.push_back( uint32_t( words.size() * 8u ) );
            const size_t start = words.size();
            words.resize( start + ( sizeof( T ) + 7u ) / 8u );
            std::memcpy( &words[ start ], &element, sizeof( T ) );
            return *this;
        }
        WorldEventPolymorphicArray build()
        {
            return WorldEventPolymorphicArray{
                ds::DynamicArray< uint8_t >{ reinterpret_cast< uint8_t* >( words.data() ), uint32_t( words.size() * 8u ) },
                ds::DynamicArray< uint32_t >{ offsets.data(), uint32_t( offsets.size() ) } };
        }

      private:
        std::vector< uint64_t > words;
        std::vector< uint32_t > offsets;
    };
}
