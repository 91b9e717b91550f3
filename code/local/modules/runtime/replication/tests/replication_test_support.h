#pragma once

#include "replication/sources/global/compressed_state.h"

#include "base/tests/test_allocator.h"
#include "base/tests/test_output.h"

#include <cstdlib>

namespace quor::test
{
    // The replication memory block of an island (2 MiB unless a test wants a smaller one), 16-byte aligned.
    struct ReplicationBlock
    {
        static constexpr uint64_t IslandSize = 2u * 1024u * 1024u;

        explicit ReplicationBlock( uint64_t blockSize = IslandSize ) : size( blockSize )
        {
            pData = std::aligned_alloc( 16u, ( blockSize + 15u ) / 16u * 16u );
        }
        ~ReplicationBlock() { std::free( pData ); }
        ReplicationBlock( const ReplicationBlock& ) = delete;
        ReplicationBlock& operator=( const ReplicationBlock& ) = delete;

        MemoryRange range() const { return MemoryRange{ pData, size }; }

        void* pData;
        uint64_t size;
    };
}
