#pragma once

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/native_thread.h"
#include "base/sources/global/tlsf_allocator.h"

namespace quor
{
    // Per-frame scratch memory: a TLSF heap over one region that the frame loop resets at the start of every frame.
    // Memory from it lives at most until the next reset; a pointer kept longer points into memory that later frames
    // hand out again, and freeing it after a reset is not allowed. Usable from any thread; it never grows.
    class FrameAllocator : public MemoryAllocator
    {
      public:
        Mutex mutex;
        TlsfAllocator heap;

        // Reported by the heap when it fails.
        static bool create( FrameAllocator* pAllocator, MemoryRange region );
        // Discards every allocation by re-creating the heap over the same region; nothing when not created. If the
        // re-creation fails, requests fail until the allocator is created again.
        static void reset( FrameAllocator* pAllocator );
        // Hands back the region (empty when there was none) for the caller to return to its source.
        static MemoryRange destroy( FrameAllocator* pAllocator );

        // A full frame heap answers null without a message.
        void* allocate( uint64_t size, uint64_t alignment, uint32_t flags, const char* pName ) override;
        void free( void* pMemory, uint32_t flags ) override;
        const char* getName() const { return "FrameMemory"; }
    };
}
