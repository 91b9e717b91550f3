#pragma once

#include "entity/sources/global/entity_template.h"

#include "base/sources/global/error.h"
#include "resource/sources/global/resource_package.h"

#include <cstdint>

namespace quor
{
    class MemoryAllocator;

    constexpr uint32_t makeResourceType( char a, char b, char c, char d )
    {
        return uint32_t( uint8_t( a ) ) | uint32_t( uint8_t( b ) ) << 8u | uint32_t( uint8_t( c ) ) << 16u |
               uint32_t( uint8_t( d ) ) << 24u;
    }
    constexpr uint32_t EntityTemplateServerResourceType = makeResourceType( 'E', 'T', 'S', 'R' );
    constexpr uint32_t EntityTemplateClientResourceType = makeResourceType( 'E', 'T', 'C', 'R' );
    constexpr uint32_t EntityTemplateBaseResourceType = makeResourceType( 'E', 'T', 'B', 'R' );
    constexpr uint32_t EntityTemplateRegistryResourceType = makeResourceType( 'E', 'T', 'R', 'R' );

    struct TemplateResourceLink
    {
        TemplateCRC templateCRC;
        ResourceReference resourceRef;
    };

    // Content of an "ETRR" resource: every template of the game by CRC.
    struct EntityTemplateRegistryData
    {
        ds::DynamicArray< const TemplateResourceLink > entityTemplates;
    };

    // Loaded template resource data begins with a pointer to its template.
    struct EntityTemplateResource
    {
        const EntityTemplate* pTemplate;
    };

    // What the registry needs of the resource system: asynchronous loads that are polled without waiting.
    class EntityTemplateResourceSource
    {
    public:
        virtual ~EntityTemplateResourceSource() = default;
        // Queues a load; out of memory (36) when the command queue is full.
        virtual ErrorId requestLoad( const ResourceReference& reference, uint64_t* pRequest ) = 0;
        // Time out (42) while the load runs; 0 with the data when done; another error when it failed. The request is
        // finished with any answer but 42.
        virtual ErrorId pollLoad( uint64_t request, const EntityTemplateResource** ppData ) = 0;
        virtual ErrorId cancelLoad( uint64_t request ) = 0;
        virtual ErrorId releaseResource( const EntityTemplateResource* pData ) = 0;
    };

    class EntityTemplateReleasePolicy
    {
    public:
        virtual ~EntityTemplateReleasePolicy() = default;
        virtual void destroy() {}
        virtual bool mayRelease( const EntityTemplateResource* pData ) = 0;
    };

    struct EntityTemplateRecord
    {
        uint32_t templateCrc;
        uint32_t redirectCrc;  // 0, or the template whose data stands for this one
        EntityTemplateRecord* pQueuePrevious;
        EntityTemplateRecord* pQueueNext;
        uint64_t loadRequest;  // NoLoadRequest when none
        uint8_t cancelSent;
        uint8_t queue;  // the queue the record is in: EntityTemplateQueueId
        const EntityTemplateResource* pResourceData;
        uint32_t unpinned;  // 1 when not pinned, 0 while pinned
        ResourceReference resourceRef;
        uint64_t referenceCount;  // entity ids and pins
        uint64_t releaseTimer;    // milliseconds since the count dropped to 0
        // 1 once its load failed: it leaves the load queue, so that nobody waits for it for ever. A new first
        // reference tries again.
        uint8_t loadFailed;
    };

    enum EntityTemplateQueueId : uint8_t
    {
        EntityTemplateQueueId_None = 0,
        EntityTemplateQueueId_Load = 1,
        EntityTemplateQueueId_Release = 2,
    };

    struct EntityTemplateQueue
    {
        uint8_t id;  // EntityTemplateQueueId
        EntityTemplateRecord* pHead;
        EntityTemplateRecord* pTail;
        uint64_t count;
    };

    struct EntityTemplateRegistryParameters
    {
        const EntityTemplateRegistryData* pRegistryData;
        EntityTemplateReleasePolicy* pReleasePolicy;
        bool pinAll;
    };

    // Every template of the game by CRC: loads a template's resource while it is referenced, keeps it, releases it
    // some time after the last reference (when the policy agrees).
    struct EntityTemplateRegistry
    {
        static constexpr uint64_t NoLoadRequest = ~uint64_t( 0u );
        static constexpr uint32_t MaxTimedOutPollsPerUpdate = 50u;
        static constexpr uint64_t ReleaseDelayMs = 10000u;
        static constexpr uint64_t MinUpdateMs = 1u;
        static constexpr uint64_t MaxUpdateMs = 250u;

        EntityTemplateResourceSource* pResourceSystem;
        MemoryAllocator* pAllocator;
        EntityTemplateReleasePolicy* pReleasePolicy;
        const EntityTemplateRegistryData* pRegistryData;
        EntityTemplateRecord* pRecords;
        uint64_t recordCount;
        EntityTemplateQueue loadQueue;
        EntityTemplateQueue releaseQueue;

        bool create( MemoryAllocator* pRegistryAllocator, const EntityTemplateRegistryParameters& parameters,
                     EntityTemplateResourceSource* pResources );
        // Resumable: false means "call again on the next step".
        bool destroy();
        void loadTemplateResources( uint64_t elapsedNs );

        void addReference( uint32_t templateCrc );
        void releaseReference( uint32_t templateCrc );
        void setTemplateState( uint32_t templateCrc, uint32_t unpinnedState );
        void unpinAll();

        EntityTemplateRecord* findTemplate( uint32_t templateCrc, bool followRedirects ) const;
        // The first template whose load failed while it is still referenced, or none.
        const EntityTemplateRecord* findFailedLoad() const;
        const EntityTemplate* getTemplateData( uint32_t templateCrc ) const;
        const EntityTemplate* getTemplateDataByIndex( uint64_t recordIndex ) const;
        // The debug name (may be empty), or "Invalid template CRC.\n" without a loaded template.
        const char* getTemplateName( uint32_t templateCrc ) const;
        // A redirect that would close a loop is refused (false).
        bool setTemplateRedirect( uint32_t templateCrc, uint32_t redirectCrc );

        bool releaseResources( EntityTemplateRecord* pRecord );
        bool releaseAllResources();

    private:
        static void pushBack( EntityTemplateQueue* pQueue, EntityTemplateRecord* pRecord );
        static void remove( EntityTemplateQueue* pQueue, EntityTemplateRecord* pRecord );
        EntityTemplateRecord* findExact( uint32_t templateCrc ) const;
    };

    // The per-record load step for one resource on its own: starts the request when the slot is empty, polls it
    // without waiting (time out is answered as is), then forgets it and answers 0 with the data, or the error.
    ErrorId loadSingleTemplateResource( const EntityTemplateResource** ppData, uint64_t* pRequest,
                                        const ResourceReference& reference,
                                        EntityTemplateResourceSource* pResources );

    // Sorts records by template CRC, unsigned ascending.
    void sortTemplateRecords( EntityTemplateRecord* pRecords, uint64_t count );
}
