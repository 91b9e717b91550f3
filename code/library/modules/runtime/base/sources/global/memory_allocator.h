#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace quor
{
    // Allocation flags: passed in, never written back.
    enum AllocationFlag : uint32_t
    {
        AllocationFlag_Forwarded = 1,            // set when a request is passed on to an inner heap; no effect there
        AllocationFlag_NoOutOfMemoryReport = 2,  // the caller handles a null result itself
        AllocationFlag_Zero = 4,                 // fill the block with zero bytes
    };

    // Every block of memory comes from a named allocator and goes back to the one that gave it. A null result is the
    // only out-of-memory signal. The name says what the block is for ("new:" + class name for objects).
    class MemoryAllocator
    {
    public:
        virtual ~MemoryAllocator() = default;
        virtual void* allocate( uint64_t size, uint64_t alignment, uint32_t flags, const char* pName ) = 0;
        virtual void free( void* pMemory, uint32_t flags ) = 0;

        // Runs the destructor, then returns the memory to the allocator. Null is ignored.
        template< typename T >
        static void deleteObject( MemoryAllocator* pAllocator, T* pObject )
        {
            if( pObject == nullptr )
            {
                return;
            }
            // The most derived object may start elsewhere than a base pointer does.
            void* pMemory = dynamicStart( pObject );
            pObject->~T();
            pAllocator->free( pMemory, 0u );
        }

        static void freeIfSet( MemoryAllocator* pAllocator, const void* pMemory )
        {
            if( pMemory != nullptr )
            {
                pAllocator->free( const_cast< void* >( pMemory ), 0u );
            }
        }

        // For objects that own one buffer (members pBuffer and bufferSize): frees the buffer, clears both, frees the
        // object.
        template< typename T >
        static void freeObjectAndBuffer( MemoryAllocator* pAllocator, T* pObject )
        {
            if( pObject == nullptr )
            {
                return;
            }
            freeIfSet( pAllocator, pObject->pBuffer );
            pObject->pBuffer = nullptr;
            pObject->bufferSize = 0u;
            pAllocator->free( pObject, 0u );
        }

    private:
        template< typename T >
        static void* dynamicStart( T* pObject )
        {
            if constexpr( std::is_polymorphic_v< T > )
            {
                return dynamic_cast< void* >( pObject );
            }
            else
            {
                return pObject;
            }
        }
    };

#define QUOR_NEW_NAME( Type ) "new:" #Type

    // Constructs a T in memory of the allocator, under the name "new:" + class name. Null when out of memory.
    template< typename T, typename... Args >
    T* newObject( MemoryAllocator* pAllocator, const char* pName, Args&&... args )
    {
        void* pMemory = pAllocator->allocate( sizeof( T ), alignof( T ), 0u, pName );
        if( pMemory == nullptr )
        {
            return nullptr;
        }
        return new( pMemory ) T( std::forward< Args >( args )... );
    }

    // The thread allocator slot: each thread's current scratch allocator, null until the thread sets one. Start-up
    // initialises it after the frame allocator and shut-down releases it first; the use count changes only on the
    // main thread. Reading and setting work in every thread, also outside start-up and shut-down.
    void initializeMemoryThreadSlot();
    void shutdownMemoryThreadSlot();
    bool isMemoryThreadSlotInitialized();

    // The allocator of the calling thread; the small forms below use it when no allocator is given.
    MemoryAllocator* getThreadAllocator();
    // Answers the allocator that was current before.
    MemoryAllocator* setThreadAllocator( MemoryAllocator* pAllocator );

    // Makes an allocator current for the calling thread for the lifetime of the scope.
    class ScopedThreadAllocator
    {
    public:
        explicit ScopedThreadAllocator( MemoryAllocator* pAllocator ) : pPrevious( setThreadAllocator( pAllocator ) ) {}
        ~ScopedThreadAllocator() { setThreadAllocator( pPrevious ); }
        ScopedThreadAllocator( const ScopedThreadAllocator& ) = delete;
        ScopedThreadAllocator& operator=( const ScopedThreadAllocator& ) = delete;

    private:
        MemoryAllocator* pPrevious;
    };

    // {allocator, pointer}
    struct OwnedPointer
    {
        MemoryAllocator* pAllocator;
        void* pPointer;
    };

    // {allocator, pointer, size}
    struct MemoryBuffer
    {
        MemoryAllocator* pAllocator;
        void* pData;
        uint64_t size;
    };

    void releaseOwnedPointer( OwnedPointer* pOwned );
    void forwardFree( MemoryAllocator* pAllocator, void* pMemory, uint32_t flags );
    // Allocates size bytes (alignment 16) from the given allocator, or from the thread's allocator when none is
    // given. An empty buffer when that fails or there is no allocator.
    MemoryBuffer createMemoryBuffer( MemoryAllocator* pAllocator, uint64_t size );
    void freeMemoryBuffer( MemoryBuffer* pBuffer );

    struct PointerAndFlag
    {
        void* pPointer;
        bool flag;
    };
    struct PointerAndSize
    {
        void* pPointer;
        uint64_t size;
    };
    inline void clear( PointerAndFlag* pPair ) { *pPair = PointerAndFlag{}; }
    inline void clear( PointerAndSize* pPair ) { *pPair = PointerAndSize{}; }

    struct MemoryRange;
    MemoryRange makeMemoryRange( void* pData, uint64_t size );
    void fillMemoryRangeWithOnes( void* pData, uint64_t size );
    void fillMemoryRangeWithZeros( void* pData, uint64_t size );

    // Bump allocation of offsets inside a fixed range.
    struct LinearAllocation
    {
        uint64_t position;
        uint64_t end;
        uint64_t lastStart;
    };
    // Start of the block (the position rounded up to the alignment, a power of two), or 0 when the block would pass
    // the end; the position is then left unchanged.
    uint64_t allocateLinear( LinearAllocation* pAllocation, uint64_t size, uint64_t alignment );
}
