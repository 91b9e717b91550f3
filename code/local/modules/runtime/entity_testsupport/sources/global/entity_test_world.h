/*
 * Builds a complete test world for the entity system. FakeTemplateResources answers template loads
 * by resource CRC, with settable delays, failures and refused releases, and counts each call.
 * OwnedTemplate keeps a TemplateSpec and an EntityTemplate whose spans point into that spec's
 * vectors. EntityTestWorld gives each template a resource link, creates the template registry,
 * loads the resources, fills the entity-system parameters and, unless told not to, creates the
 * entity system. Its destructor destroys the system only when it owns it, and then retries the
 * template registry's destroy until it succeeds.
 */
#pragma once

#include "entity/sources/global/entity_system.h"

#include "entity_testsupport/sources/global/entity_test_support.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quor::test
{
    // A resource system stand-in: every template resource is known by its name CRC; a load answers "time out" for
    // pollsBeforeDone polls and then its data, or failWith.
    class FakeTemplateResources : public EntityTemplateResourceSource
    {
    public:
        struct Load
        {
            // The resource CRC taken from the reference, the polls still to answer with a
            // time-out, and whether cancelLoad marked the load.
            uint32_t nameCrc;
            uint32_t pollsLeft;
            bool cancelled;
        };

        ErrorId requestLoad( const ResourceReference& reference, uint64_t* pRequest ) override
        {
            // Counted even when the request is refused.
            ++requestCount;
            if( refuseRequests != ErrorId_Ok )
            {
                return refuseRequests;
            }
            *pRequest = nextRequest++;
            // The delay is copied when the request is made, so changing pollsBeforeDone later
            // affects only later requests.
            loads[ *pRequest ] = Load{ reference.resourceId, pollsBeforeDone, false };
            return ErrorId_Ok;
        }

        ErrorId pollLoad( uint64_t request, const EntityTemplateResource** ppData ) override
        {
            ++pollCount;
            auto found = loads.find( request );
            if( found == loads.end() )
            {
                // Returned for an unknown request and for one that has already finished.
                return ErrorId_InvalidArgument;
            }
            // With pollsBeforeDone 2, the first two polls return TimeOut and the third finishes
            // the load.
            if( found->second.pollsLeft > 0u )
            {
                --found->second.pollsLeft;
                return ErrorId_TimeOut;
            }
            const uint32_t nameCrc = found->second.nameCrc;
            const bool cancelled = found->second.cancelled;
            // Erased before the outcome is chosen, so whatever the result, a second poll of the
            // same request returns InvalidArgument.
            loads.erase( found );
            // A cancellation takes precedence over failWith and over a missing resource.
            if( cancelled )
            {
                return ErrorId_Canceled;
            }
            if( failWith != ErrorId_Ok )
            {
                return failWith;
            }
            auto resource = resources.find( nameCrc );
            if( resource == resources.end() )
            {
                return ErrorId_NotFound;
            }
            *ppData = resource->second.get();
            // liveData counts data handed out minus accepted releases.
            ++liveData;
            return ErrorId_Ok;
        }

        ErrorId cancelLoad( uint64_t request ) override
        {
            auto found = loads.find( request );
            if( found != loads.end() )
            {
                // Only marks the load; it stays pending until a poll ends it. An unknown request
                // still returns Ok.
                found->second.cancelled = true;
            }
            return ErrorId_Ok;
        }

        ErrorId releaseResource( const EntityTemplateResource* ) override
        {
            // Refuses the next refuseReleases releases without changing any counter; with 1, the
            // first release fails and the second succeeds.
            if( refuseReleases > 0u )
            {
                --refuseReleases;
                return ErrorId_OutOfMemory;
            }
            ++releaseCount;
            --liveData;
            return ErrorId_Ok;
        }

        void add( uint32_t nameCrc, const EntityTemplate* pTemplate )
        {
            // Replaces any resource already stored under the same CRC.
            resources[ nameCrc ] = std::make_unique< EntityTemplateResource >( EntityTemplateResource{ pTemplate } );
        }

        std::map< uint32_t, std::unique_ptr< EntityTemplateResource > > resources;
        std::map< uint64_t, Load > loads;
        uint64_t nextRequest = 1u;
        uint32_t pollsBeforeDone = 0u;
        ErrorId failWith = ErrorId_Ok;
        ErrorId refuseRequests = ErrorId_Ok;
        uint32_t refuseReleases = 0u;
        uint64_t requestCount = 0u;
        uint64_t pollCount = 0u;
        uint64_t releaseCount = 0u;
        int64_t liveData = 0;
    };

    class ReleasePolicy : public EntityTemplateReleasePolicy
    {
    public:
        // Answers every release question with the single flag allow.
        bool mayRelease( const EntityTemplateResource* ) override { return allow; }
        bool allow = true;
    };

    // The server's id pools.
    inline const EntityIdPoolDescription* getServerIdPools()
    {
        // Four pools; EntityTestWorld passes idPoolCount 4u, which must match this table.
        static const EntityIdPoolDescription s_pools[] = {
            { 0u, 4u, 0xffffffffu, "Players" },
            { 1u, 40000u, 0xff00ffffu, "Entities" },
            { 2u, 4096u, 0xff0080ffu, "PIDEs" },
            { 3u, 4096u, 0xffff0000u, "ClientOnlyEntities" },
        };
        return s_pools;
    }

    // Templates are described by test code and owned here; they are loaded through the fake resources.
    struct TemplateSpec
    {
        uint32_t templateCrc;
        std::string name;
        std::vector< ComponentDeclaration > components;
        // Becomes the template's connectors span.
        std::vector< BindingInformation > bindings;
        std::vector< InitStep > initSteps;
        std::vector< BindingDescriptor > descriptors;
        uint32_t bufferSize = 0u;
        std::vector< TemplateCRC > hierarchy;
    };

    struct OwnedTemplate
    {
        TemplateSpec spec;
        // Its spans and debug name point into spec, so spec's vectors and name must not be changed
        // after construction.
        EntityTemplate entityTemplate{};

        explicit OwnedTemplate( TemplateSpec source ) : spec( std::move( source ) )
        {
            entityTemplate.templateCRC = spec.templateCrc;
            entityTemplate.components = { spec.components.data(), uint32_t( spec.components.size() ) };
            entityTemplate.connectors = { spec.bindings.data(), uint32_t( spec.bindings.size() ) };
            entityTemplate.initSteps = { spec.initSteps.data(), uint32_t( spec.initSteps.size() ) };
            entityTemplate.templateHierarchy = { spec.hierarchy.data(), uint32_t( spec.hierarchy.size() ) };
            entityTemplate.networkDataDescription.descriptors = { spec.descriptors.data(),
                                                                  uint32_t( spec.descriptors.size() ) };
            entityTemplate.networkDataDescription.bufferSize = spec.bufferSize;
            entityTemplate.pDbgName = spec.name.c_str();
        }
    };

    // Templates, their registry (every template pinned and loaded), and an entity system with the server's pools.
    struct EntityTestWorld
    {
        // Resource CRCs are this base plus the template's 1-based position, so the first template
        // gets 0x50000001.
        static constexpr uint32_t ResourceCrcBase = 0x50000000u;

        RecordingAllocator allocator;
        ComponentTypeRegistry* pTypes = nullptr;
        FakeTemplateResources resources;
        ReleasePolicy policy;
        std::vector< std::unique_ptr< OwnedTemplate > > templates;
        std::vector< TemplateResourceLink > links;
        EntityTemplateRegistryData registryData{};
        EntityTemplateRegistry templateRegistry{};
        // Constructed in the initializer list with blockSize; its memory becomes the component
        // memory of the parameters.
        ComponentBlock block;
        ComponentContext context{};
        EntitySystemParameters parameters{};
        EntitySystem entitySystem{};
        bool created = false;
        bool ownsSystem = true;

        EntityTestWorld( ComponentTypeRegistry* pTypeRegistry, std::vector< TemplateSpec > specs,
                         uint32_t baseTypeCrc, const uint32_t* pPredeclared = nullptr, uint64_t predeclaredCount = 0u,
                         const EntityCreationParameterConfig* pConfig = getDefaultCreationParameterConfig(),
                         uint64_t blockSize = 1024u * 1024u, bool createSystem = true )
            : pTypes( pTypeRegistry ), block( blockSize )
        {
            for( TemplateSpec& spec : specs )
            {
                // Held by unique_ptr so that each template keeps its address while the vector
                // grows; links and the fake resources point at entityTemplate.
                templates.push_back( std::make_unique< OwnedTemplate >( std::move( spec ) ) );
                const uint32_t resourceCrc = ResourceCrcBase + uint32_t( templates.size() );
                // Links a template CRC to its resource reference of type
                // EntityTemplateServerResourceType.
                links.push_back( { templates.back()->spec.templateCrc, { resourceCrc, EntityTemplateServerResourceType } } );
                resources.add( resourceCrc, &templates.back()->entityTemplate );
            }
            // The span is taken after the loop, because push_back inside the loop can move the
            // links' storage.
            registryData.entityTemplates = { links.data(), uint32_t( links.size() ) };
            templateRegistry.create( &allocator, { &registryData, &policy, true }, &resources );
            // The fake resources still have their defaults here (no delay, no failure), since a
            // test can change them only after construction.
            templateRegistry.loadTemplateResources( 0u );
            context.pAllocator = &allocator;
            parameters.pAllocator = &allocator;
            parameters.pComponentTypeRegistry = pTypes;
            parameters.pTemplateRegistry = &templateRegistry;
            parameters.dataStreamSize = 4096u;
            parameters.baseComponentTypeCrc = baseTypeCrc;
            parameters.pCreationParameterConfig = pConfig;
            parameters.pComponentContext = &context;
            parameters.pStorageName = "S";
            parameters.pIdPools = getServerIdPools();
            // Must equal the number of entries in getServerIdPools.
            parameters.idPoolCount = 4u;
            parameters.pPredeclaredTypeCrcs = pPredeclared;
            parameters.predeclaredTypeCount = predeclaredCount;
            parameters.pComponentMemory = block.pData;
            parameters.componentMemorySize = block.size;
            parameters.replicationMemorySize = 2097152u;
            // Without a system of its own the world only lends its parameters (a server entity system makes one).
            ownsSystem = createSystem;
            // created stays false when no system is wanted; otherwise it holds create's result,
            // with its output captured.
            created = createSystem && captureOutputQuietly( [ & ] { return entitySystem.create( parameters ); } );
        }

        ~EntityTestWorld()
        {
            // A world that only lent its parameters must not destroy a system it never created.
            if( ownsSystem )
            {
                entitySystem.destroy();
            }
            // destroy is retried until it reports success.
            while( !templateRegistry.destroy() )
            {
            }
        }

        template< typename Action >
        static bool captureOutputQuietly( Action action )
        {
            bool result = false;
            captureOutput( [ & ] { result = action(); } );
            return result;
        }

        const EntityTemplate* getTemplate( uint32_t templateCrc ) const
        {
            return templateRegistry.getTemplateData( templateCrc );
        }

        template< typename T >
        T* component( EntityId id, uint32_t index ) const
        {
            // Returns null when the id has no record or the index is past the component count. The
            // cast is unchecked, so T must match the component at that index.
            const EntityRecord* pRecord = entitySystem.getRecord( id );
            return pRecord != nullptr && index < pRecord->componentCount
                       ? reinterpret_cast< T* >( pRecord->ppComponents[ index ] )
                       : nullptr;
        }
    };
}
