/*
 * Builds an impact description in storage the builder owns: nodes are appended to a byte block at
 * 16-byte aligned offsets, each a header followed by a copy of its config, and an offset table
 * records where each starts. Nodes are linked into a tree through child and sibling indices;
 * lastChild tracks each parent's newest child, so an append needs no walk along the sibling chain.
 * finish points the description at the block and the offset table and returns its address, so that
 * pointer is valid only while the builder lives and is not changed.
 */
#include "vx_impacts/sources/global/impact_builder.h"

#include <cstring>

namespace quor
{
    // The root base node is added at once, so index 0 is always the root and every later node
    // needs an existing parent.
    ImpactBuilder::ImpactBuilder() : description{}, nodeBlock{}, nodeOffsets{}, nodeCount( 0u ), blockUsed( 0u )
    {
        for( uint16_t& last : lastChild )
        {
            last = ImpactNodeIndexNone;
        }
        addNode( ImpactNodeIndexNone, ImpactBaseNode::SignatureCrc );
    }

    uint16_t ImpactBuilder::addNode( uint16_t parentIndex, uint32_t typeId, const void* pConfig, uint32_t configSize,
                                     uint32_t configAlignment )
    {
        // Rejects a full table, a parent index not yet added, and a first node that is given a
        // parent.
        if( nodeCount >= ImpactMaxNodeCount || ( nodeCount != 0u && parentIndex >= nodeCount ) ||
            ( nodeCount == 0u && parentIndex != ImpactNodeIndexNone ) )
        {
            return ImpactNodeIndexNone;
        }
        // A config aligned above 4 bytes starts at offset 16; otherwise it follows the header
        // directly.
        const uint32_t payloadOffset = configAlignment > 4u ? 16u : uint32_t( sizeof( ImpactBaseNode ) );
        // Rounds up to a multiple of 16: 37 becomes 48.
        const uint32_t offset = ( blockUsed + 15u ) & ~15u;
        const uint32_t size = payloadOffset + configSize;
        // Written as a subtraction so that a large offset plus size cannot wrap past the capacity
        // check.
        if( offset > NodeBlockCapacity || NodeBlockCapacity - offset < size )
        {
            return ImpactNodeIndexNone;
        }
        const uint16_t index = uint16_t( nodeCount++ );
        ImpactBaseNode header{ typeId, parentIndex, ImpactNodeIndexNone, ImpactNodeIndexNone };
        std::memcpy( nodeBlock + offset, &header, sizeof( header ) );
        if( configSize != 0u && pConfig != nullptr )
        {
            std::memcpy( nodeBlock + offset + payloadOffset, pConfig, configSize );
        }
        nodeOffsets[ index ] = offset;
        blockUsed = offset + size;
        if( parentIndex != ImpactNodeIndexNone )
        {
            // A parent's first child becomes its childStartIndex; later children are chained onto
            // the previous child's nextSiblingIndex, in the order they were added.
            const uint16_t last = lastChild[ parentIndex ];
            if( last == ImpactNodeIndexNone )
            {
                getNode( parentIndex )->childStartIndex = index;
            }
            else
            {
                getNode( last )->nextSiblingIndex = index;
            }
            lastChild[ parentIndex ] = index;
        }
        return index;
    }

    ImpactBaseNode* ImpactBuilder::getNode( uint16_t index )
    {
        return reinterpret_cast< ImpactBaseNode* >( nodeBlock + nodeOffsets[ index ] );
    }

    void ImpactBuilder::setAttributes( const AttributeDescription* pAttributes, uint32_t count )
    {
        description.attributes.pData = const_cast< AttributeDescription* >( pAttributes );
        description.attributes.count = count;
    }

    const ImpactDescription* ImpactBuilder::finish( uint32_t impactCrc, const char* pDebugName, bool isOneShot )
    {
        description.nodesDescription.nodes.pData = reinterpret_cast< ImpactBaseNode* >( nodeBlock );
        description.nodesDescription.nodes.count = nodeCount;
        description.nodesDescription.nodeOffsets.pData = nodeOffsets;
        description.nodesDescription.nodeOffsets.count = nodeCount;
        description.impactCRC = impactCrc;
        description.pDbgName = pDebugName;
        description.isOneShot = isOneShot;
        return &description;
    }
}  // namespace quor
