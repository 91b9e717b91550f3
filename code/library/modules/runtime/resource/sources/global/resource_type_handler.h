#pragma once

#include "base/sources/global/error.h"
#include "base/sources/global/string_range.h"
#include "resource/sources/global/resource_package.h"

#include <cstdint>

namespace quor
{
    class MemoryAllocator;
    struct ResourceSystem;
    struct ResourceLoadRequest;

    // The allocators and the budget the handlers' section operations work against; one per resource system.
    struct ResourceSectionMemory
    {
        MemoryAllocator* pGeneralAllocator;   // kinds 0 and 2; null: those sections get no memory
        MemoryAllocator* pBudgetedAllocator;  // kind 3
        uint64_t budgetedBytesInUse;
        uint64_t budget;  // 0: none
    };

    // The block behind a loaded resource's record: runtimeSize bytes as registered.
    struct ResourceRuntimeData
    {
        void* pData;
        uint64_t size;
    };

    // The data part of a kind-3 first section after its fix-ups, or {null, 0}.
    struct ResourceInitializationData
    {
        const void* pData;
        uint64_t size;
        uint32_t contentFormat;
        // The sections that stay once the resource is initialized (the initialization sections are freed right
        // after, so they are left out), for a handler that bounds what it will read in place; null when the
        // resource has no initialization section.
        const ResourceSectionBlocks* pSections = nullptr;
    };

    // How one resource type is loaded. The resource system calls these under its lock.
    class ResourceTypeHandler
    {
      public:
        virtual ~ResourceTypeHandler() = default;

        // Bit 0 of flags set: the handler frees itself.
        virtual void destroy( uint32_t flags ) = 0;
        // The generic decision: kinds 0 and 2 from the general allocator, kind 3 from the budgeted one (37 while
        // the budget is exceeded), other kinds no memory and no error.
        virtual Result< void* > allocateSectionMemory( ResourceSectionMemory* pMemory, ResourceRuntimeData runtimeData,
                                                       StringRange debugName, const ResourceSectionEntry& section,
                                                       const char* pAllocationName );
        virtual void freeSectionMemory( ResourceSectionMemory* pMemory, ResourceRuntimeData runtimeData,
                                        const ResourceSectionEntry& section, void* pSectionMemory );
        // pValue receives a value the system does not use.
        virtual ErrorId initialize( ResourceRuntimeData runtimeData, const ResourceInitializationData& initData,
                                    uint32_t* pValue ) = 0;
        virtual void deinitialize( ResourceRuntimeData runtimeData );
        // 42 "time out": call again later.
        virtual ErrorId postInitialize( ResourceRuntimeData runtimeData );
    };

    // A type's check of its root record before the resource is handed out: the root's address and the sections
    // that stay. Any error refuses the resource; the check traces what is wrong.
    using GenericResourceCheck = ErrorId ( * )( const void* pRoot, const ResourceSectionBlocks& sections );

    // Generic types: the runtime data is one pointer, the address of the reflected root struct that the 8 bytes of
    // initialization data hold after their fix-ups. A refused resource keeps a null pointer, so references to it
    // resolve to no record.
    class GenericResourceTypeHandler : public ResourceTypeHandler
    {
      public:
        // An owner allocator set: destroy with bit 0 frees the object through it. A check set: every resource of
        // the types registered with this handler passes it first (one without sections to check against is
        // refused).
        explicit GenericResourceTypeHandler( MemoryAllocator* pOwner = nullptr, GenericResourceCheck check = nullptr )
            : m_pOwner( pOwner ), m_check( check )
        {
        }

        void destroy( uint32_t flags ) override;
        ErrorId initialize( ResourceRuntimeData runtimeData, const ResourceInitializationData& initData,
                            uint32_t* pValue ) override;

      private:
        MemoryAllocator* m_pOwner;
        GenericResourceCheck m_check;
    };

    // Copies a fixed number of bytes from the start of the initialization data into the runtime data. Data shorter
    // than that is refused with 12 "incompatible data" instead of being read past its end.
    class FixedCopyResourceTypeHandler : public ResourceTypeHandler
    {
      public:
        explicit FixedCopyResourceTypeHandler( uint32_t copySize ) : m_copySize( copySize ) {}

        void destroy( uint32_t flags ) override;
        ErrorId initialize( ResourceRuntimeData runtimeData, const ResourceInitializationData& initData,
                            uint32_t* pValue ) override;

        uint32_t getCopySize() const { return m_copySize; }

      private:
        uint32_t m_copySize;
    };

    // Accepts exactly 16 bytes of initialization data; anything else has changed since the data was built.
    class ExactCopyResourceTypeHandler : public ResourceTypeHandler
    {
      public:
        void destroy( uint32_t flags ) override;
        ErrorId initialize( ResourceRuntimeData runtimeData, const ResourceInitializationData& initData,
                            uint32_t* pValue ) override;
    };

    // The application's three small types: code, content format, runtime size, bytes copied.
    struct ApplicationResourceType
    {
        uint32_t typeCode;
        uint32_t contentFormat;
        uint32_t runtimeSize;
        uint32_t copySize;
    };
    constexpr uint32_t ApplicationResourceTypeCount = 3u;
    extern const ApplicationResourceType ApplicationResourceTypes[ ApplicationResourceTypeCount ];  // "PANM", "JANM", "LANM"
    // Registers the three with flags 1, each with its own handler object; the first error is the answer.
    ErrorId registerApplicationResourceTypes( ResourceSystem* pSystem,
                                              FixedCopyResourceTypeHandler* pHandlers[ ApplicationResourceTypeCount ] );

    // Drives one request to its end, one step per call: starts it when the slot is empty, then waits without time.
    // 42: not yet, call again later (the request stays in the slot). Any other answer empties the slot; 0 stores
    // the runtime data address.
    ErrorId loadResourceAndWait( void** ppData, ResourceLoadRequest** ppPendingRequest, ResourceReference key,
                                 ResourceSystem* pSystem );
}
