#pragma once

// Builds an impact description in its own memory, node by node, for tests and tools: each node is a header with
// the type's configuration hash followed by the caller's configuration bytes; a node added under a parent becomes
// its last child. The description stays valid while the builder lives and is not changed.

#include "vx_impacts/sources/global/impact_description.h"

#include <cstdint>

namespace quor
{
    struct ImpactBuilder
    {
        static constexpr uint32_t NodeBlockCapacity = 16384u;

        // Node 0, the root, is a plain BaseNode.
        ImpactBuilder();

        // The index of the new node, or 0xFFFF when the builder is full or the parent does not exist. The
        // configuration bytes follow the header at offset 12, or 16 when the alignment is above 4.
        uint16_t addNode( uint16_t parentIndex, uint32_t typeId, const void* pConfig = nullptr, uint32_t configSize = 0u,
                          uint32_t configAlignment = 4u );
        // The record of a node, to change a link by hand (a broken description for a test).
        ImpactBaseNode* getNode( uint16_t index );
        void setAttributes( const AttributeDescription* pAttributes, uint32_t count );

        // The description; its debug name is copied as a pointer.
        const ImpactDescription* finish( uint32_t impactCrc, const char* pDebugName, bool isOneShot );
        uint64_t getNodeBlockSize() const { return blockUsed; }

        ImpactDescription description;
        alignas( 16 ) uint8_t nodeBlock[ NodeBlockCapacity ];
        uint32_t nodeOffsets[ ImpactMaxNodeCount ];
        uint16_t lastChild[ ImpactMaxNodeCount ];
        uint32_t nodeCount;
        uint32_t blockUsed;
    };
}  // namespace quor
