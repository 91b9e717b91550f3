/*
 * Keeps an island's table of impact node types: registerType appends each type to an array that
 * grows by GrowStep entries and writes the type's index into the process-wide slot the caller
 * passes. Types below IndexedTypeLimit also enter an open-addressed table of HashIndexSize entries
 * keyed by configHash, each entry holding the index plus one so that zero marks an empty entry.
 * findTypeIndex probes that table and then scans the types past the limit. create must come before
 * any registration, and destroy frees the array and empties the table.
 */
#include "vx_impacts/sources/global/node_type_registry.h"

#include "vx_impacts/sources/global/impact_system.h"

#include "base/sources/global/debug_system.h"
#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/trace.h"

#include <atomic>
#include <cstring>

namespace quor
{
    namespace
    {
        // -1 marks the base node type as not yet registered; registerType stores its index here.
        ImpactNodeTypeSlot s_baseNodeSlot = -1;

        // The base node has no work of its own: it passes its input unchanged to its children.
        void handleBaseNode( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex,
                             const ImpactDataArray& input )
        {
            Impact::executeChildren( pImpact, pContext, input, nodeIndex );
        }

        const ImpactNodeHandlerVariant s_baseNodeVariants[] = { { ImpactDataKind_None, &handleBaseNode } };

        // Multiplies and keeps the top 10 bits, giving 0 to 1023; for example, configHash 1 gives
        // 0x9e3779b1 >> 22 = 632.
        uint32_t getHashSlot( uint32_t configHash )
        {
            return ( configHash * 0x9e3779b1u ) >> 22;  // the top 10 bits: HashIndexSize entries
        }
        static_assert( NodeTypeRegistry::HashIndexSize == 1024u );
    }  // namespace

    ImpactNodeTypeSlot* getBaseNodeTypeSlot() { return &s_baseNodeSlot; }

    bool NodeTypeRegistry::create( MemoryAllocator* pMemory )
    {
        pAllocator = pMemory;
        count = 0u;
        // Zeroing marks every hash entry empty. If the allocation fails, capacity stays 0 and
        // false is returned, so the first registerType tries to grow the array again.
        std::memset( hashIndex, 0, sizeof( hashIndex ) );
        pTypes = static_cast< ImpactNodeType* >(
            pMemory->allocate( sizeof( ImpactNodeType ) * GrowStep, 16u, 0u, "NodeTypeRegistry" ) );
        capacity = pTypes != nullptr ? GrowStep : 0u;
        return pTypes != nullptr;
    }

    void NodeTypeRegistry::destroy()
    {
        if( pAllocator != nullptr )
        {
            MemoryAllocator::freeIfSet( pAllocator, pTypes );
        }
        pTypes = nullptr;
        count = 0u;
        capacity = 0u;
        std::memset( hashIndex, 0, sizeof( hashIndex ) );
    }

    int64_t NodeTypeRegistry::registerType( ImpactNodeTypeSlot* pSlot, uint64_t stateBytes,
                                            ImpactNodeInitFunction init, ImpactNodeDestroyFunction destroy,
                                            const ImpactNodeHandlerVariant* pVariants, uint64_t variantCount,
                                            uint32_t configHash, const char* pName, ImpactNodeMoveFunction move )
    {
        // Growing copies the existing entries into a block GrowStep entries larger and frees the
        // old one. On failure it returns -2 before count or the slot change.
        if( count == capacity )
        {
            ImpactNodeType* pGrown = pAllocator != nullptr
                                         ? static_cast< ImpactNodeType* >( pAllocator->allocate(
                                               sizeof( ImpactNodeType ) * ( capacity + GrowStep ), 16u, 0u,
                                               "NodeTypeRegistry" ) )
                                         : nullptr;
            if( pGrown == nullptr )
            {
                traceError( "[NodeTypeRegistry::registerType] No memory to register '%s'.\n", pName );
                return -2;
            }
            if( count != 0u )
            {
                std::memcpy( pGrown, pTypes, sizeof( ImpactNodeType ) * count );
            }
            MemoryAllocator::freeIfSet( pAllocator, pTypes );
            pTypes = pGrown;
            capacity += GrowStep;
        }
        const int64_t index = int64_t( count );
        // The slots are the process's, shared by the islands' registries, which may register on two threads at once
        // (each the same index): read and written atomically, written only when it changes.
        std::atomic_ref< ImpactNodeTypeSlot > slot( *pSlot );
        const int64_t previous = slot.load( std::memory_order_relaxed );
        // A slot that already holds a different index means this type sits at another position in
        // some registry, and the process ends.
        if( previous != -1 && previous != index )
        {
            endProcess( "[NodeTypeRegistry::registerType] Node type '%s' registered at index %i, its slot holds %i.\n",
                        pName, index, previous );
        }
        pTypes[ count ] = ImpactNodeType{ stateBytes, init,       destroy,         pVariants, variantCount,
                                          configHash, uint16_t( index ), pName, move };
        ++count;
        if( previous != index )
        {
            slot.store( index, std::memory_order_relaxed );
        }
        if( uint64_t( index ) < IndexedTypeLimit )
        {
            // A hash registered before keeps its first type, as the walk finds it.
            for( uint32_t hashSlot = getHashSlot( configHash );; hashSlot = ( hashSlot + 1u ) % HashIndexSize )
            {
                if( hashIndex[ hashSlot ] == 0u )
                {
                    hashIndex[ hashSlot ] = uint16_t( index + 1 );
                    break;
                }
                if( pTypes[ hashIndex[ hashSlot ] - 1u ].configHash == configHash )
                {
                    break;
                }
            }
        }
        // -1 for a first registration; otherwise the index the slot already held, which equals
        // this one.
        return previous;
    }

    int64_t NodeTypeRegistry::registerBaseNode()
    {
        // The base node has one byte of state, no init or destroy, and one handler variant for
        // ImpactDataKind_None.
        return registerType( &s_baseNodeSlot, 1u, nullptr, nullptr, s_baseNodeVariants, 1u,
                             ImpactBaseNode::SignatureCrc, "BaseNode" );
    }

    const ImpactNodeType* NodeTypeRegistry::getType( uint64_t index ) const
    {
        if( index >= count )
        {
            traceError( "[NodeTypeRegistry::getType] Invalid type index.\n" );
            return nullptr;
        }
        return &pTypes[ index ];
    }

    int64_t NodeTypeRegistry::findTypeIndex( uint32_t configHash ) const
    {
        // Probes in the same order as registerType and stops at the first empty entry. When two
        // types share a hash, the one registered first is returned.
        for( uint32_t slot = getHashSlot( configHash ); hashIndex[ slot ] != 0u; slot = ( slot + 1u ) % HashIndexSize )
        {
            if( pTypes[ hashIndex[ slot ] - 1u ].configHash == configHash )
            {
                return int64_t( hashIndex[ slot ] - 1u );
            }
        }
        // The types past the index are walked.
        for( uint64_t index = IndexedTypeLimit; index < count; ++index )
        {
            if( pTypes[ index ].configHash == configHash )
            {
                return int64_t( index );
            }
        }
        return -1;
    }
}  // namespace quor
