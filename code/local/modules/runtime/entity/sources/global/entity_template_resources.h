#pragma once

#include "entity/sources/global/entity_template_registry.h"

#include "base/sources/global/error.h"
#include "resource/sources/global/resource_package.h"

#include <cstdint>

namespace quor
{
    struct ComponentTypeRegistry;
    struct ContentLayoutRules;
    struct EntityCreationParameterConfig;
    struct ResourceSystem;

    // The template registry's loads through the resource system: a request handle is the resource system's load
    // request, a poll waits for it without time, and the loaded data is the generic runtime data of the template's
    // resource (a pointer to its EntityTemplate). Only the three template resource types are requested: the runtime
    // data of any other type is not a template pointer. A loaded template whose data reaches outside its resource's
    // sections is released again and refused with 6 "corrupt data": the entity system reads it in place. With the
    // component types and creation-parameter layout given, a template with an init step that names no slot of its
    // component or gives it a value wider than the slot is refused so too, with its name: it could make no entity.
    class ResourceSystemTemplateSource final : public EntityTemplateResourceSource
    {
      public:
        explicit ResourceSystemTemplateSource( ResourceSystem* pSystem, const ContentLayoutRules* pRules = nullptr )
            : m_pSystem( pSystem ), m_pRules( pRules )
        {
        }

        ErrorId requestLoad( const ResourceReference& reference, uint64_t* pRequest ) override;
        ErrorId pollLoad( uint64_t request, const EntityTemplateResource** ppData ) override;
        ErrorId cancelLoad( uint64_t request ) override;
        ErrorId releaseResource( const EntityTemplateResource* pData ) override;

        ResourceSystem* getResourceSystem() const { return m_pSystem; }
        // Both outlive the source's loads; none: the init steps are checked only as entities are made.
        void setCreationStepCheck( const ComponentTypeRegistry* pTypes, const EntityCreationParameterConfig* pConfig )
        {
            m_pComponentTypes = pTypes;
            m_pCreationConfig = pConfig;
        }

      private:
        ResourceSystem* m_pSystem;
        const ContentLayoutRules* m_pRules;  // records that name their own layout; none: read as their base
        const ComponentTypeRegistry* m_pComponentTypes = nullptr;
        const EntityCreationParameterConfig* m_pCreationConfig = nullptr;
    };

    struct ReflectionType;
    struct EntityTemplate;

    // Tells whether an address is the runtime data of a loaded resource: where a reference to another resource
    // (a pointer to a resource handle's holder) may point.
    struct ResourceReferenceCheck
    {
        bool ( *isLoadedResource )( const void* pData, void* pContext );
        void* pContext;
    };

    // References are the runtime data of resources the system has loaded (its own reference fix-ups).
    ResourceReferenceCheck makeLoadedResourceCheck( ResourceSystem* pSystem );
    // References are taken as the resource system's own fix-ups made them, without a lookup: for checks that run
    // inside the system's initialization of a resource, where no lookup can be made.
    const ResourceReferenceCheck* getFixedUpReferenceCheck();

    // Whether a value read in place from a resource stays inside the resource's sections: the value itself, and
    // through its pointers every array, text and pointee (a text up to its terminating zero; an untyped pointee only
    // its first byte), each at the alignment of its type, every bool 0 or 1. Null pointers and empty arrays are fine;
    // an array with elements needs its block. With a reference check, a reference to another resource must pass it
    // instead of lying inside; without one it must lie inside like any pointee. By the layout rules (the given ones,
    // else the program's loaded-content rules), a record that names its own layout (a packed record, a self-typed
    // pointee, a typed pointer) must lie inside whole as the type it names, which must be one its rule allows, and
    // pass the rule's value check where it has one. The walk visits at most a few values per byte of the sections;
    // data that would make it visit more (records shared by many pointers) is refused.
    bool isReflectedValueInsideSections( const ReflectionType* pType, const void* pValue,
                                         const ResourceSectionBlocks& sections,
                                         const ResourceReferenceCheck* pReferences = nullptr,
                                         const ContentLayoutRules* pRules = nullptr );

    // Whether every component's init data is a value of the reflected type that its initDataTypeSignatureCrc names,
    // inside the sections as above: the create callbacks read it in place. Init data of a type the program has not
    // registered is refused too, as is data that reaches outside; the first refusal is traced with the component.
    bool areComponentInitDataInsideSections( const EntityTemplate* pTemplate, const ResourceSectionBlocks& sections,
                                             const ResourceReferenceCheck* pReferences = nullptr,
                                             const ContentLayoutRules* pRules = nullptr );

    // True for "ETSR", "ETCR" and "ETBR".
    bool isEntityTemplateResourceType( uint32_t resourceType );

    // Registers "ETSR" and "ETCR" as generic types built against the EntityTemplate signature (0x1FB4F31D), in place
    // of the format the generic type table gives them; no flags. The first error is the answer.
    ErrorId registerEntityTemplateResourceTypes( ResourceSystem* pSystem );
}
