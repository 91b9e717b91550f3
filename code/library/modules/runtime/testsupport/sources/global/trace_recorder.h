#pragma once

#include "base/sources/global/trace.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quor::test
{
    // Every trace text while it lives, whatever its level; the standard output stays quiet meanwhile.
    class TraceRecorder
    {
      public:
        TraceRecorder() { setTraceCallback( &TraceRecorder::receive, this ); }
        ~TraceRecorder() { setTraceCallback( nullptr, nullptr ); }
        TraceRecorder( const TraceRecorder& ) = delete;
        TraceRecorder& operator=( const TraceRecorder& ) = delete;

        struct Text
        {
            int32_t level;
            std::string text;
        };
        std::vector< Text > texts;

        // The texts that start with the prefix, in order.
        std::vector< std::string > withPrefix( const std::string& prefix ) const
        {
            std::vector< std::string > result;
            for( const Text& entry : texts )
            {
                if( entry.text.compare( 0u, prefix.size(), prefix ) == 0 )
                {
                    result.push_back( entry.text );
                }
            }
            return result;
        }

        bool contains( const std::string& text ) const
        {
            for( const Text& entry : texts )
            {
                if( entry.text == text )
                {
                    return true;
                }
            }
            return false;
        }

      private:
        static void receive( int32_t level, int32_t /*threshold*/, const char* pText, void* pUserData )
        {
            static_cast< TraceRecorder* >( pUserData )->texts.push_back( Text{ level, pText } );
        }
    };
}
