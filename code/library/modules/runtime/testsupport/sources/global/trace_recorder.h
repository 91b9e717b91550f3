#pragma once

#include "base/sources/global/trace.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace quor::test
{
    // Every trace text while it lives, whatever its level and from any thread; the standard output stays quiet
    // meanwhile.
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
        // Read directly only once no other thread traces any more; the functions below also while they do.
        std::vector< Text > texts;

        // The texts that start with the prefix, in order.
        std::vector< std::string > withPrefix( const std::string& prefix ) const
        {
            const std::lock_guard< std::mutex > lock( m_mutex );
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

        size_t count( const std::string& text ) const
        {
            const std::lock_guard< std::mutex > lock( m_mutex );
            size_t result = 0u;
            for( const Text& entry : texts )
            {
                result += entry.text == text ? 1u : 0u;
            }
            return result;
        }

        bool contains( const std::string& text ) const { return count( text ) != 0u; }

        bool contains( int32_t level, const std::string& text ) const
        {
            const std::lock_guard< std::mutex > lock( m_mutex );
            for( const Text& entry : texts )
            {
                if( entry.level == level && entry.text == text )
                {
                    return true;
                }
            }
            return false;
        }

        // Every text so far, in order.
        std::vector< std::string > all() const { return withPrefix( std::string() ); }

        void clear()
        {
            const std::lock_guard< std::mutex > lock( m_mutex );
            texts.clear();
        }

      private:
        static void receive( int32_t level, int32_t /*threshold*/, const char* pText, void* pUserData )
        {
            TraceRecorder* pSelf = static_cast< TraceRecorder* >( pUserData );
            const std::lock_guard< std::mutex > lock( pSelf->m_mutex );
            pSelf->texts.push_back( Text{ level, pText } );
        }

        mutable std::mutex m_mutex;
    };
}
