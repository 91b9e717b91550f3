/*
 * Keeps an island's component type descriptors in one array from the registry's allocator and
 * publishes each type's position through a process-wide index variable. registerType and addType
 * append through appendDescriptor, which calls growFunction when the array is full, and grow turns
 * the request into a capacity for reserve. registerType also writes the caller's index variable
 * under a global hold table, so that the variable keeps one index while any registry holds it and
 * goes back to UnregisteredIndex when the last holder shrinks or is destroyed. create must run
 * before any registration, and destroy frees the array through reserve( 0 ).
 */
#include "entity/sources/global/component_type_registry.h"

#include "base/sources/global/debug_system.h"
#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/trace.h"

#include <cstdlib>
#include <mutex>

namespace quor
{
    namespace
    {
        // A type index variable is process-wide while each island has its own registry: every live registry that
        // wrote a variable holds it, and the last one to let go returns it to "not registered". A later registry
        // may then give the type another place (a program that builds its islands' types anew, or one test after
        // another in one process); while any registry holds the variable, another index still ends the process.
        struct IndexVariableHold
        {
            // Matched by address only, so a registry created again at the same address is treated
            // as the same holder.
            const ComponentTypeRegistry* pRegistry;
            uint64_t* pVariable;
        };
        // The types of all live registries; past it a variable is kept for the process.
        constexpr uint32_t IndexVariableHoldCapacity = 1024u;
        // One lock for the whole table, because variables are shared by the registries of every
        // island.
        constinit std::mutex s_holdMutex;
        constinit IndexVariableHold s_holds[ IndexVariableHoldCapacity ] = {};
        constinit uint32_t s_holdCount = 0u;

        // Writes the index unless the variable holds another one; false then (a conflict).
        bool holdIndexVariable( const ComponentTypeRegistry* pRegistry, uint64_t* pVariable, uint64_t newIndex )
        {
            std::lock_guard< std::mutex > guard( s_holdMutex );
            // The same index that is already written is accepted, so several registries that give
            // a type the same place can all hold one variable.
            if( *pVariable != ComponentTypeRegistry::UnregisteredIndex && *pVariable != newIndex )
            {
                return false;
            }
            // With the table full the variable is still written but not recorded, so no release
            // will ever reset it.
            if( s_holdCount < IndexVariableHoldCapacity )
            {
                s_holds[ s_holdCount++ ] = IndexVariableHold{ pRegistry, pVariable };
            }
            *pVariable = newIndex;
            return true;
        }

        // Lets go of the registry's variables from its descriptor at firstIndex on (all of them: 0).
        void releaseIndexVariables( const ComponentTypeRegistry* pRegistry, uint64_t firstIndex )
        {
            std::lock_guard< std::mutex > guard( s_holdMutex );
            // The counter is advanced only when an entry is kept, because a removal moves the last
            // entry into the current position, and that entry must be checked next.
            for( uint32_t hold = 0u; hold < s_holdCount; )
            {
                uint64_t* pVariable = s_holds[ hold ].pVariable;
                // A variable below firstIndex belongs to a descriptor that survives the shrink, so
                // its hold stays.
                if( s_holds[ hold ].pRegistry != pRegistry || *pVariable < firstIndex )
                {
                    ++hold;
                    continue;
                }
                // Swap-remove: the order of holds does not matter.
                s_holds[ hold ] = s_holds[ --s_holdCount ];
                // Another registry's hold on the same variable keeps its index.
                bool heldElsewhere = false;
                for( uint32_t other = 0u; other < s_holdCount; ++other )
                {
                    heldElsewhere |= s_holds[ other ].pVariable == pVariable;
                }
                if( !heldElsewhere )
                {
                    *pVariable = ComponentTypeRegistry::UnregisteredIndex;
                }
            }
        }
    }

    void componentSystemFatal( const char* pReason, uint32_t value )
    {
        endProcess( "[entitysystem] %s (%u), ending the process\n", pReason, value );
    }

    void ComponentTypeRegistry::create( MemoryAllocator* pRegistryAllocator, const uint32_t* pPredeclaredList,
                                        uint64_t listLength )
    {
        *this = ComponentTypeRegistry{};
        pAllocator = pRegistryAllocator;
        // The registry starts zeroed, with capacity 0, so this is the first allocation; on failure
        // growFunction stays null, and every later append fails.
        if( reserve( InitialCapacity ) )
        {
            growStep = GrowStep;
            growFunction = &ComponentTypeRegistry::grow;
        }
        else
        {
            // Without an allocator nothing can be added later either.
            pAllocator = nullptr;
        }
        // Only the pointer is kept, so the list must outlive the registry.
        pPredeclaredTypeCrcs = pPredeclaredList;
        predeclaredCount = listLength;
    }

    void ComponentTypeRegistry::destroy()
    {
        reserve( 0u );
        pAllocator = nullptr;
        growStep = 0;
        growFunction = nullptr;
    }

    bool ComponentTypeRegistry::reserve( uint64_t newCapacity )
    {
        // Also covers reserve( 0 ) on an empty registry, which then needs no allocator.
        if( newCapacity == capacity )
        {
            return true;
        }
        ComponentTypeDescriptor* pNew = nullptr;
        if( newCapacity != 0u )
        {
            if( pAllocator == nullptr )
            {
                return false;
            }
            pNew = static_cast< ComponentTypeDescriptor* >(
                pAllocator->allocate( newCapacity * sizeof( ComponentTypeDescriptor ), 8u, 0u, "" ) );
            if( pNew == nullptr )
            {
                return false;
            }
        }
        const uint64_t kept = count < newCapacity ? count : newCapacity;
        // Shrinking below count drops descriptors, so their index variables are let go first.
        if( kept < count )
        {
            releaseIndexVariables( this, kept );
        }
        for( uint64_t index = 0u; index < kept; ++index )
        {
            // A plain copy: socket, connector, slot tables and names are pointed to, not owned.
            pNew[ index ] = pDescriptors[ index ];
        }
        if( pDescriptors != nullptr && pAllocator != nullptr )
        {
            pAllocator->free( pDescriptors, 0u );
        }
        pDescriptors = pNew;
        capacity = newCapacity;
        count = kept;
        return true;
    }

    bool ComponentTypeRegistry::grow( ComponentTypeRegistry* pRegistry, int64_t argument )
    {
        if( argument >= 0 )
        {
            return pRegistry->reserve( uint64_t( argument ) );
        }
        // Example with growStep 16: capacity 32 full, an append passes -33, and the result is ( 33
        // + 15 ) / 16 * 16 = 48.
        const uint64_t required = uint64_t( -argument );
        uint64_t newCapacity = 0u;
        if( pRegistry->growStep == 0 )
        {
            return false;
        }
        if( pRegistry->growStep > 0 )
        {
            const uint64_t step = uint64_t( pRegistry->growStep );
            newCapacity = ( required + step - 1u ) / step * step;
        }
        else
        {
            // A negative step is a shift: -1 doubles, so 32 needing 33 becomes 64. The start is at
            // least 1 so that shifting always grows.
            newCapacity = pRegistry->capacity > 1u ? pRegistry->capacity : 1u;
            while( newCapacity < required )
            {
                newCapacity <<= uint64_t( -pRegistry->growStep );
            }
        }
        // A computed capacity that does not exceed the current one is reported as failure rather
        // than reserved.
        if( newCapacity <= pRegistry->capacity )
        {
            return false;
        }
        return pRegistry->reserve( newCapacity );
    }

    ComponentTypeDescriptor* ComponentTypeRegistry::appendDescriptor()
    {
        // The negative argument asks grow for room for count + 1 descriptors.
        if( count + 1u > capacity )
        {
            if( growFunction == nullptr || !growFunction( this, -int64_t( count + 1u ) ) )
            {
                return nullptr;
            }
        }
        ComponentTypeDescriptor* pDescriptor = &pDescriptors[ count ];
        *pDescriptor = ComponentTypeDescriptor{};
        ++count;
        return pDescriptor;
    }

    namespace
    {
        uint64_t findPredeclaredIndex( const ComponentTypeRegistry& registry, uint32_t typeCrc )
        {
            // Linear search; the first matching position wins.
            for( uint64_t index = 0u; index < registry.predeclaredCount; ++index )
            {
                if( registry.pPredeclaredTypeCrcs[ index ] == typeCrc )
                {
                    return index;
                }
            }
            return NotPredeclared;
        }
    }

    uint64_t ComponentTypeRegistry::registerType( uint64_t* pTypeIndexVariable, uint32_t componentSize,
                                                  uint32_t socketCount, const ComponentMemberDescription* pSockets,
                                                  uint32_t connectorCount,
                                                  const ComponentMemberDescription* pConnectors,
                                                  uint32_t creationParameterCount,
                                                  const CreationParameterSlot* creationParameterSlots,
                                                  ComponentCreateFunction create,
                                                  ComponentInitializeFunction initialize,
                                                  ComponentShutdownFunction shutdown, ComponentSaveFunction save,
                                                  ComponentLoadFunction load, uint32_t typeCrc, const char* pName )
    {
        // Read before anything else, so the same value is answered on success and on failure
        // alike.
        const uint64_t previous = *pTypeIndexVariable;
        // The new descriptor's index is the count before the append.
        const uint64_t newIndex = count;
        ComponentTypeDescriptor* pDescriptor = appendDescriptor();
        if( pDescriptor == nullptr )
        {
            // Only an exhausted allocator gets here; the variable keeps its value so lookups see no such type.
            traceError( "[entitysystem] Could not register component type '%s': no room for its descriptor\n",
                        pName != nullptr ? pName : "" );
            // The return value alone does not show the failure, because it equals what a success
            // answers; only the trace does.
            return previous;
        }
        pDescriptor->componentSize = componentSize;
        pDescriptor->socketCount = socketCount;
        pDescriptor->pSockets = pSockets;
        pDescriptor->connectorCount = connectorCount;
        pDescriptor->pConnectors = pConnectors;
        pDescriptor->creationParameterCount = creationParameterCount;
        pDescriptor->creationParameterSlots = creationParameterSlots;
        pDescriptor->create = create;
        pDescriptor->initialize = initialize;
        pDescriptor->shutdown = shutdown;
        pDescriptor->load = load;
        pDescriptor->save = save;
        pDescriptor->typeCrc = typeCrc;
        pDescriptor->pName = pName;
        pDescriptor->typeIndex = uint16_t( newIndex );
        // NotPredeclared when the type CRC is not in the list given to create.
        pDescriptor->predeclaredIndex = findPredeclaredIndex( *this, typeCrc );

        // The variable is written only after the descriptor is complete; a conflict ends the
        // process with the descriptor already appended.
        if( !holdIndexVariable( this, pTypeIndexVariable, newIndex ) )
        {
            componentSystemFatal( "component type registered again under another index", typeCrc );
        }
        return previous;
    }

    // Unlike registerType, no index variable is written or held.
    uint64_t ComponentTypeRegistry::addType( const ComponentTypeDescriptor& descriptor )
    {
        const uint64_t newIndex = count;
        ComponentTypeDescriptor* pDescriptor = appendDescriptor();
        if( pDescriptor == nullptr )
        {
            return UnregisteredIndex;
        }
        *pDescriptor = descriptor;
        // Index and predeclared position are always recomputed here, whatever the copied
        // descriptor carried.
        pDescriptor->typeIndex = uint16_t( newIndex );
        pDescriptor->predeclaredIndex = findPredeclaredIndex( *this, descriptor.typeCrc );
        return newIndex;
    }

    const ComponentTypeDescriptor* ComponentTypeRegistry::getType( uint64_t typeIndex ) const
    {
        // Indices at or past count, including UnregisteredIndex, give null with a trace.
        if( typeIndex >= count )
        {
            traceError( "ComponentTypeRegistry::getType invalid type index.\n" );
            return nullptr;
        }
        return &pDescriptors[ typeIndex ];
    }

    const ComponentTypeDescriptor* ComponentTypeRegistry::findTypeByNameHash( uint32_t typeCrc ) const
    {
        // Linear search by CRC; with duplicate CRCs only the first registered descriptor is found.
        for( uint64_t index = 0u; index < count; ++index )
        {
            if( pDescriptors[ index ].typeCrc == typeCrc )
            {
                return &pDescriptors[ index ];
            }
        }
        return nullptr;
    }
}
