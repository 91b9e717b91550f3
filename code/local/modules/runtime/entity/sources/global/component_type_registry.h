#pragma once

#include "entity/sources/global/component_types.h"

namespace quor
{
    // The table of an island's component types. Filled once before any entity exists, read-only afterwards.
    struct ComponentTypeRegistry
    {
        // A negative argument asks for room for at least -argument descriptors; a non-negative one is a capacity.
        using GrowFunction = bool ( * )( ComponentTypeRegistry* pRegistry, int64_t argument );

        static constexpr uint64_t InitialCapacity = 32u;
        static constexpr int64_t GrowStep = 16;
        static constexpr uint64_t UnregisteredIndex = ~uint64_t( 0u );

        ComponentTypeDescriptor* pDescriptors;
        uint64_t count;
        uint64_t capacity;
        GrowFunction growFunction;
        MemoryAllocator* pAllocator;
        int64_t growStep;
        const uint32_t* pPredeclaredTypeCrcs;
        uint64_t predeclaredCount;

        void create( MemoryAllocator* pRegistryAllocator, const uint32_t* pPredeclaredList, uint64_t listLength );
        void destroy();

        // Answers the previous value of the type index variable. A type registered before under another index ends
        // the process.
        uint64_t registerType( uint64_t* pTypeIndexVariable, uint32_t componentSize, uint32_t socketCount,
                               const ComponentMemberDescription* pSockets, uint32_t connectorCount,
                               const ComponentMemberDescription* pConnectors, uint32_t creationParameterCount,
                               const CreationParameterSlot* creationParameterSlots, ComponentCreateFunction create,
                               ComponentInitializeFunction initialize, ComponentShutdownFunction shutdown,
                               ComponentSaveFunction save, ComponentLoadFunction load, uint32_t typeCrc,
                               const char* pName );
        // Appends a copy of a complete descriptor; answers its index, UnregisteredIndex when there is no room.
        uint64_t addType( const ComponentTypeDescriptor& descriptor );

        const ComponentTypeDescriptor* getType( uint64_t typeIndex ) const;
        const ComponentTypeDescriptor* findTypeByNameHash( uint32_t typeCrc ) const;
        bool hasType( uint32_t typeCrc ) const { return findTypeByNameHash( typeCrc ) != nullptr; }

        static bool grow( ComponentTypeRegistry* pRegistry, int64_t argument );
        bool reserve( uint64_t newCapacity );

    private:
        ComponentTypeDescriptor* appendDescriptor();
    };
}
