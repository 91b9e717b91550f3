/*
 * Names impact data kinds and formats single elements of typed data arrays for logs, and checks
 * the node tree of a description before it is walked. validateImpactDescription checks counts and
 * pointers first, then every node offset and link against the node count and block size, and marks
 * each node a sibling or child link points at. Only when some node is pointed at twice, or the
 * root is pointed at, does it walk the tree from the root looking for a node reached twice. Both
 * text functions return string literals or one shared buffer, so a returned element text holds
 * only until the next element call.
 */
#include "vx_impacts/sources/global/impact_description.h"

#include "base/sources/global/format_string.h"

namespace quor
{
    // Kinds other than None, Any and the five element types here give "UNKNOWN", ItemStackDataKind
    // and QuestRewardDataKind among them.
    const char* getImpactDataKindName( uint32_t kind )
    {
        switch( kind )
        {
        case ImpactDataKind_None:
            return "None";
        case EntityInteractionData::SignatureCrc:
            return "EntityInteractionData";
        case ChangeWorld::SignatureCrc:
            return "ChangeWorld";
        case ImpactPosition::SignatureCrc:
            return "Position";
        case GameplayEventData::SignatureCrc:
            return "GamePlayEvent";
        case VoxelSelection::SignatureCrc:
            return "VoxelSelection";
        case ImpactDataKind_Any:
            return "AllTypes";
        default:
            return "UNKNOWN";
        }
    }

    const char* getImpactDataElementText( const ImpactDataArray& array, uint64_t index )
    {
        // Every call that formats writes this one buffer, so the text of an earlier call is
        // overwritten and calls from two threads at once share it.
        static char s_text[ 256 ];
        // None and Any carry no elements, so the kind's name is the answer whatever the index.
        if( array.elementType == ImpactDataKind_None || array.elementType == ImpactDataKind_Any )
        {
            return getImpactDataKindName( array.elementType );
        }
        // Checked before the cast so an index past the count or a null array never reads an
        // element.
        if( array.pElements == nullptr || index >= array.count )
        {
            return "UNKNOWN";
        }
        // The signature alone picks the record type pElements is indexed as, so elementType must
        // name the type the elements were written as.
        switch( array.elementType )
        {
        case EntityInteractionData::SignatureCrc:
        {
            const EntityInteractionData& e = static_cast< const EntityInteractionData* >( array.pElements )[ index ];
            formatStringToBuffer( s_text, sizeof( s_text ), "Source %u Target %u", uint32_t( e.source.id ),
                                  uint32_t( e.target.id ) );
            return s_text;
        }
        case ChangeWorld::SignatureCrc:
        {
            const ChangeWorld& e = static_cast< const ChangeWorld* >( array.pElements )[ index ];
            formatStringToBuffer( s_text, sizeof( s_text ), "Actor %u Voxel Type %u ZOrder 0x%08x",
                                  uint32_t( e.actorId ), uint32_t( e.voxelType ), e.zOrder );
            return s_text;
        }
        case ImpactPosition::SignatureCrc:
        {
            const ImpactPosition& e = static_cast< const ImpactPosition* >( array.pElements )[ index ];
            formatStringToBuffer( s_text, sizeof( s_text ), "%.3f %.3f %.3f", e.position.x, e.position.y,
                                  e.position.z );
            return s_text;
        }
        case GameplayEventData::SignatureCrc:
        {
            const GameplayEventData& e = static_cast< const GameplayEventData* >( array.pElements )[ index ];
            formatStringToBuffer( s_text, sizeof( s_text ), "Source %u Target %u Type 0x%08x",
                                  uint32_t( e.sourceEntityId ), uint32_t( e.targetEntityId ), e.type );
            return s_text;
        }
        case VoxelSelection::SignatureCrc:
        {
            const VoxelSelection& e = static_cast< const VoxelSelection* >( array.pElements )[ index ];
            formatStringToBuffer( s_text, sizeof( s_text ), "ZOrder 0x%08x ZOrder Adj. 0x%08x", e.zOrder,
                                  e.zOrderAdjacent );
            return s_text;
        }
        default:
            return "UNKNOWN";
        }
    }

    const char* validateImpactDescription( const ImpactDescription& description, uint64_t nodeBlockSize )
    {
        // A zero count passes with a null pointer; a non-zero one needs data.
        if( description.attributes.count > ImpactMaxAttributeDescriptions )
        {
            return "more than 128 attribute descriptions";
        }
        if( description.attributes.count != 0u && description.attributes.pData == nullptr )
        {
            return "attribute descriptions without data";
        }
        const ImpactNodesDescription& nodes = description.nodesDescription;
        const uint32_t count = nodes.nodes.count;
        if( count > ImpactMaxNodeCount )
        {
            return "more than 128 nodes";
        }
        if( nodes.nodeOffsets.count != count )
        {
            return "node offsets do not match the node count";
        }
        // An empty tree is sound even with null pointers, since nothing of it is read.
        if( count == 0u )
        {
            return nullptr;
        }
        if( nodes.nodes.pData == nullptr || nodes.nodeOffsets.pData == nullptr )
        {
            return "nodes without data";
        }
        // A bit per node: the check runs at every start of a description made in memory.
        static_assert( ImpactMaxNodeCount <= 128u );
        // The nodes some child or sibling link points at, and whether one is pointed at twice.
        uint64_t linked[ 2 ] = { 0u, 0u };
        uint64_t linkedTwice = 0u;
        for( uint32_t index = 0u; index < count; ++index )
        {
            // Example: with a 40-byte block, offset 28 leaves 12 bytes and passes, offset 32
            // leaves 8 and is refused; the offset > size test comes first so the subtraction never
            // wraps below zero.
            const uint64_t offset = nodes.nodeOffsets.pData[ index ];
            // Headers are read as 32- and 16-bit fields in place.
            if( offset % alignof( ImpactBaseNode ) != 0u || offset > nodeBlockSize ||
                nodeBlockSize - offset < sizeof( ImpactBaseNode ) )
            {
                return "node offset outside the node block";
            }
            const ImpactBaseNode* pNode = getImpactNode( nodes, index );
            // The parent link is range-checked but takes no part in the walk below.
            const uint16_t links[] = { pNode->parentIndex, pNode->nextSiblingIndex, pNode->childStartIndex };
            for( const uint16_t link : links )
            {
                if( link != ImpactNodeIndexNone && link >= count )
                {
                    return "node link beyond the node count";
                }
            }
            // Child and sibling links are the only edges the walk follows, so a second mark on a
            // node means two of them meet there.
            const uint16_t walkedLinks[] = { pNode->nextSiblingIndex, pNode->childStartIndex };
            for( const uint16_t link : walkedLinks )
            {
                if( link != ImpactNodeIndexNone )
                {
                    const uint64_t bit = uint64_t( 1u ) << ( link % 64u );
                    linkedTwice |= linked[ link / 64u ] & bit;
                    linked[ link / 64u ] |= bit;
                }
            }
        }
        // Each node may be reached once: a second path to it (or a path back to the root) is a cycle or a shared
        // subtree, which the walk would repeat without end. The walk can reach a node twice only through two links
        // to it or one to the root: without either (every tree) it is not needed.
        if( linkedTwice == 0u && ( linked[ 0 ] & 1u ) == 0u )
        {
            return nullptr;
        }
        // The root starts reached, so a link back to it is caught as a node reached twice.
        uint64_t reached[ 2 ] = { 1u, 0u };
        // Each pushed node is newly marked reached, so at most count nodes ever enter the stack
        // and 128 slots suffice.
        uint16_t stack[ ImpactMaxNodeCount ];
        uint32_t depth = 0u;
        stack[ depth++ ] = 0u;
        while( depth != 0u )
        {
            const uint16_t parent = stack[ --depth ];
            // A sibling chain that loops back meets a reached node and returns, so every pass of
            // this loop either marks a new node or ends the check.
            for( uint16_t child = getImpactNode( nodes, parent )->childStartIndex; child != ImpactNodeIndexNone;
                 child = getImpactNode( nodes, child )->nextSiblingIndex )
            {
                const uint64_t bit = uint64_t( 1u ) << ( child % 64u );
                if( ( reached[ child / 64u ] & bit ) != 0u )
                {
                    return "node reached twice (a cycle in the links)";
                }
                reached[ child / 64u ] |= bit;
                stack[ depth++ ] = child;
            }
        }
        // Nodes no link reaches are not refused.
        return nullptr;
    }
}  // namespace quor
