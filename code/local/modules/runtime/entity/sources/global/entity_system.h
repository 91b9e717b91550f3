#pragma once

#include "entity/sources/global/chunked_component_storage.h"
#include "entity/sources/global/component_range.h"
#include "entity/sources/global/creation_parameter.h"
#include "entity/sources/global/entity_template.h"
#include "entity/sources/global/entity_template_registry.h"
#include "entity/sources/global/transport_buffer.h"

namespace quor
{
    // The type index of a component type: its typed-lookup twin where it has one (the base component's), else its
    // type index variable.
    template< typename T >
    uint64_t getComponentTypeIndex()
    {
        if constexpr( requires { T::getComponentType(); } )
        {
            return T::getComponentType();
        }
        else
        {
            return T::getType();
        }
    }

    // A configured range of entity ids.
    struct EntityIdPoolDescription
    {
        uint16_t index;  // the pool's slot
        uint16_t count;  // number of ids
        uint32_t colour;
        const char* pName;  // also the allocation name of the pool's free table
    };

    struct EntityIdPool
    {
        uint16_t nextFreeId;  // lastId + 1 when exhausted
        uint16_t firstId;
        uint16_t lastId;
        uint16_t* pNextFree;  // per id of the range: the next free id, 0xffff while in use
        uint32_t colour;
        const char* pName;
    };

    struct EntityRecord
    {
        uint32_t templateCrc;
        uint32_t appliedCreationMask;  // bit k: field k was written into a component during creation
        CreationParameter creationParameter;
        ComponentHeader* pBaseComponent;
        ComponentHeader** ppComponents;  // one per component declaration of the template, in declaration order
        uint64_t componentCount;
        uint8_t inUse;
    };
    static_assert( sizeof( EntityRecord ) == 104u );

    struct PendingEntityCreation
    {
        EntityId entityId;
        uint8_t initialize;
    };

    // Told before an entity's components go: when it is destroyed or shut down, and when a creation under its id
    // replaces it. Whoever keeps state about entities outside the system (the replication writer) lets go of it
    // there, while the components can still be read.
    struct EntityRemovalObserver
    {
        void ( *pFunction )( EntityId id, void* pContext );
        void* pContext;
    };

    struct EntitySystemParameters
    {
        MemoryAllocator* pAllocator;
        void* pServerEntitySystem;  // kept for the server entity system, not read here
        ComponentTypeRegistry* pComponentTypeRegistry;
        EntityTemplateRegistry* pTemplateRegistry;
        uint64_t dataStreamSize;
        uint32_t baseComponentTypeCrc;  // 0xffffffff: entities have no base component
        const EntityCreationParameterConfig* pCreationParameterConfig;
        ComponentContext* pComponentContext;
        const char* pStorageName;
        const EntityIdPoolDescription* pIdPools;
        uint64_t idPoolCount;
        const uint32_t* pPredeclaredTypeCrcs;
        uint64_t predeclaredTypeCount;
        void* pComponentMemory;
        uint64_t componentMemorySize;
        uint64_t replicationMemorySize;  // kept for the server entity system, not read here
    };

    // The entities of one island: ids from configured pools, a record per id, components in chunked storage.
    struct EntitySystem
    {
        static constexpr uint32_t NoBaseComponentType = 0xffffffffu;
        static constexpr uint64_t MaxPendingCreations = 4096u;
        static constexpr uint64_t EntityRecordSize = sizeof( EntityRecord );

        uint32_t baseComponentTypeCrc;
        const EntityCreationParameterConfig* pCreationParameterConfig;
        ComponentTypeRegistry* pComponentTypeRegistry;
        EntityTemplateRegistry* pTemplateRegistry;
        ComponentDataStream componentDataStream;
        ChunkedComponentStorage componentStorage;
        MemoryAllocator* pAllocator;
        EntityIdPool* pIdPools;
        uint64_t idPoolCount;
        EntityRecord* pEntityRecords;
        uint64_t entityIdCount;
        uint64_t* pPredeclaredTypeCrcs;
        uint64_t predeclaredTypeCount;
        PendingEntityCreation* pPendingCreations;
        uint64_t pendingCount;
        uint16_t liveEntityCount;
        ComponentContext* pComponentContext;
        EntityRemovalObserver removalObserver;  // none after create

        static int32_t computeTransportBufferSize( ComponentHeader* pInstance, const void* pInitData,
                                                   const EntityTemplate* pTemplate )
        {
            return quor::computeTransportBufferSize( pInstance, pInitData, pTemplate );
        }

        // The record of an id below entityIdCount; none otherwise.
        EntityRecord* getRecord( EntityId id ) const { return id < entityIdCount ? &pEntityRecords[ id ] : nullptr; }

        // Set-up and teardown. create answers false when a table could not be allocated (the system is then
        // destroyed again).
        bool create( const EntitySystemParameters& parameters );
        void destroy();
        void setupEntityIdPool( uint16_t index, uint16_t count, uint32_t colour, const char* pName );

        // Ids.
        EntityId allocateEntityId( uint16_t poolIndex, uint32_t templateCrc );
        bool claimEntityId( EntityId id, uint32_t templateCrc );
        void releaseEntityId( EntityId id );
        uint64_t getEntityIdCount() const { return entityIdCount; }
        uint16_t getIdPoolFirstId( uint16_t poolIndex ) const;
        uint16_t getIdPoolLastId( uint16_t poolIndex ) const;
        uint32_t getIdPoolColour( uint16_t poolIndex ) const;
        const char* getIdPoolName( uint16_t poolIndex ) const;
        // An id outside every pool ends the process.
        uint16_t findIdPool( EntityId id ) const;

        // Creation.
        EntityId createEntity( uint32_t templateCrc, const CreationParameter* pParameter, uint16_t poolIndex,
                               bool initialize );
        bool createEntityWithId( EntityId id, uint32_t templateCrc, const CreationParameter* pParameter,
                                 bool initialize );
        EntityId createEntityFromTemplate( const EntityTemplate* pTemplate, const CreationParameter* pParameter,
                                           uint16_t poolIndex, bool initialize );
        bool createEntityComponents( EntityId id, const EntityTemplate* pTemplate );
        bool initializeEntity( EntityId id, const EntityTemplate* pTemplate, const CreationParameter* pParameter,
                               bool initialize );
        void linkEntityComponents( EntityId id, const EntityTemplate* pTemplate );
        bool initializeEntityComponents( EntityId id, const EntityTemplate* pTemplate );
        void retryPendingCreations();

        // Destruction.
        void destroyEntity( EntityId id );
        void shutdownEntity( EntityId id );
        // What a creation under a given id does first when the id names an entity already: that entity goes (the
        // observer is told, its components are shut down and freed, its pending creation is dropped), so that none
        // of it is left behind; the id stays taken. An id that is only allocated holds nothing and is left as it is.
        void releaseEntityForReuse( EntityId id );

        // Lookups.
        bool entityExists( EntityId id ) const;
        bool isValidEntityId( EntityId id ) const { return id < entityIdCount; }
        bool entityExistsWithTemplate( EntityId id, uint32_t templateCrc ) const;
        ComponentHeader* getBaseComponent( EntityId id ) const;
        const EntityTemplate* getEntityTemplateConfig( EntityId id ) const;
        uint32_t getEntityTemplateCrc( EntityId id ) const;
        const CreationParameter* getCreationParameter( EntityId id ) const;
        const EntityTemplate* getTemplateData( uint32_t templateCrc ) const;
        const char* getEntityTemplateName( EntityId id ) const;
        const char* getTemplateName( uint32_t templateCrc ) const;
        ComponentHeader* getEntityComponentList( EntityId id ) const;
        uint64_t collectEntityComponents( EntityId id, ComponentHeader** ppOutput, uint64_t capacity ) const;
        bool isEntityIncomplete( EntityId id ) const;
        static uint64_t getTemplateComponentSize( const ComponentTypeRegistry* pRegistry,
                                                  const EntityTemplate* pTemplate );
        ComponentHeader* findComponent( uint64_t typeIndex, EntityId id ) const
        {
            return componentStorage.findComponent( typeIndex, id );
        }

        // The entity's component of type T, none when it has none. Predeclared types answer from the base
        // component's table (also none without walking); the others walk the entity's component list.
        template< typename T >
        T* getComponent( EntityId id ) const
        {
            if( !entityExists( id ) )
            {
                return nullptr;
            }
            const uint64_t typeIndex = getComponentTypeIndex< T >();
            const ComponentTypeDescriptor* pType = pComponentTypeRegistry->getType( typeIndex );
            if( pType == nullptr )
            {
                return nullptr;
            }
            const ComponentHeader* pBase = pEntityRecords[ id ].pBaseComponent;
            if( pBase != nullptr && pBase->pDescriptor->componentSize >= sizeof( EntityBaseComponent ) )
            {
                const EntityBaseComponent* pTable = reinterpret_cast< const EntityBaseComponent* >( pBase );
                if( pType->predeclaredIndex < pTable->predeclaredComponentCount )
                {
                    return reinterpret_cast< T* >( pTable->predeclaredComponents[ pType->predeclaredIndex ] );
                }
            }
            return reinterpret_cast< T* >( findComponent( typeIndex, id ) );
        }
        template< typename T >
        const T* getConstComponent( EntityId id ) const
        {
            return getComponent< T >( id );
        }

        // Every instance of type T in storage order; the range's iterator meets the live ones.
        template< typename T >
        ComponentRange< T > getComponentRange() const
        {
            const uint64_t typeIndex = getComponentTypeIndex< T >();
            const ComponentTypeDescriptor* pType =
                typeIndex < pComponentTypeRegistry->count ? pComponentTypeRegistry->getType( typeIndex ) : nullptr;
            if( pType == nullptr )
            {
                return ComponentRange< T >{};
            }
            return ComponentRange< T >{ { componentStorage.getFirstChunk( typeIndex ), pType->componentSize, 0u },
                                        { nullptr, 0u, 0u } };
        }
        template< typename T >
        ComponentRange< const T > getConstComponentRange() const
        {
            const ComponentRange< T > range = getComponentRange< T >();
            return ComponentRange< const T >{ range.begin_, range.end_ };
        }

        // Whole-entity component operations.
        void stripComponents( EntityId id, const uint32_t* pKeepTypeCrcs, uint64_t keepCount );
        bool isComponentListIncomplete( EntityId id ) const;
        void deactivateComponents( EntityId id );
        void activateComponents( EntityId id );

        // Bindings and transport buffers.
        bool createBindings( EntityId id, const EntityTemplate* pTemplate );
        const void* getComponentSocketPointer( uint8_t* pSocketKind, uint8_t requestedAccess,
                                               ComponentHeader* pSocketComponent, uint32_t socketIndex );
        // The per-tick copy over every live send transport buffer of the storage.
        static void copyBindingsToTransportBuffers( const ChunkedComponentStorage* pStorage, uint32_t tick );

        // Writes the parameters into the entity's components through the template's init steps and checks the
        // required ones. Each value goes into its slot only: a template with a step that names no slot, or whose
        // configured value is wider than its slot, makes no entity (traced with the template's name).
        bool checkCreationParameters( const CreationParameter* pParameter, const EntityTemplate* pTemplate,
                                      EntityId id );
        // The same check of every init step against the registered types, without an entity: false (traced with the
        // template's name) when one does not fit.
        bool checkTemplateCreationSteps( const EntityTemplate* pTemplate ) const;

        // Shuts the entity's components down and frees them (the id stays).
        void freeEntityComponents( EntityId id );

    private:
        void removePendingCreation( uint64_t position );
        // True when the id had a pending creation.
        bool dropPendingCreations( EntityId id );
        // The record no longer lists components (the components themselves are freed by the caller).
        void forgetComponents( EntityRecord* pRecord );
        void notifyRemoval( EntityId id );
    };

    // Every init step of the template against the component types and the creation-parameter layout, without an
    // entity: false (traced with the template's name) when a step names no slot of its component or its configured
    // value is wider than the slot. Templates are checked so as they load, and entities again as they are made.
    bool checkTemplateCreationSteps( const ComponentTypeRegistry* pTypes, const EntityCreationParameterConfig* pConfig,
                                     const EntityTemplate* pTemplate );
}
