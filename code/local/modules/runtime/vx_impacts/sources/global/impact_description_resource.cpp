/*
 * Checks an "IDRT" resource when it loads, before anything reads it, and registers the type with
 * that check. checkImpactDescriptionResource first proves the root record and its debug name lie
 * in the sections; findFault then goes through the configuration entries, the one-shot byte, the
 * attribute descriptions (findAttributeFault, findDeclarationFault and
 * measureAttributeDescription), the node offsets and node block, validateImpactDescription's link
 * checks, and last a reflection check of every node record under the content layout rules. Each
 * step reads only memory an earlier step has shown to lie inside, and the first fault found is
 * traced and ends the check.
 */
#include "vx_impacts/sources/global/impact_description_resource.h"

#include "vx_impacts/sources/global/attribute.h"
#include "vx_impacts/sources/global/impact_description.h"
#include "vx_impacts/sources/global/impact_node_reflection.h"

#include "base/sources/global/trace.h"
#include "collision/sources/global/collider_data_reflection.h"
#include "entity/sources/global/entity_template_resources.h"
#include "resource/sources/global/content_layout_rules.h"
#include "resource/sources/global/resource_system.h"
#include "resource/sources/global/resource_type_handler.h"
#include "vx_world/sources/global/item_attack.h"

#include <cstddef>
#include <cstring>

namespace quor
{
    namespace
    {
        // Node configuration records put their 8- and 16-byte aligned members at those boundaries of the block.
        constexpr uint64_t NodeBlockAlignment = 16u;

        // An empty array passes whatever its pointer; otherwise the pointer must be non-null,
        // aligned and have count times elementSize bytes inside, e.g. three configuration entries
        // need 24 bytes.
        bool isArrayInside( const ResourceSectionBlocks& sections, const void* pData, uint64_t count,
                            uint64_t elementSize, uint64_t alignment )
        {
            return count == 0u || ( pData != nullptr && reinterpret_cast< uintptr_t >( pData ) % alignment == 0u &&
                                    isResourceBlockInside( sections, pData, count * elementSize ) );
        }

        // The declarations reached from one, each with its children array and debug name inside. Stops past the
        // tree limit of the attributes (a cycle of children arrays ends there too); measuring refuses such a tree.
        const char* findDeclarationFault( const ResourceSectionBlocks& sections,
                                          const AttributeDecleration& declaration, uint32_t* pVisited )
        {
            // The counter is shared by the whole tree of one attribute and counts this declaration
            // before its checks, so depth and breadth together are bounded and a cycle of children
            // arrays ends the recursion once it passes the limit.
            if( ++*pVisited > AttributeTreeMaxRecords )
            {
                return "an attribute tree holds more than 512 attributes";
            }
            if( declaration.dbgName != nullptr && !isResourceTextInside( sections, declaration.dbgName ) )
            {
                return "an attribute's debug name lies outside the resource";
            }
            // The children array is shown inside before the recursion below reads any of its
            // elements.
            if( !isArrayInside( sections, declaration.children.pData, declaration.children.count,
                                sizeof( AttributeDecleration ), alignof( AttributeDecleration ) ) )
            {
                return "an attribute's children lie outside the resource";
            }
            for( uint32_t index = 0u; index < declaration.children.count; ++index )
            {
                const char* pFault = findDeclarationFault( sections, declaration.children.pData[ index ], pVisited );
                if( pFault != nullptr )
                {
                    return pFault;
                }
            }
            return nullptr;
        }

        const char* findAttributeFault( const ResourceSectionBlocks& sections, const ImpactDescription& description )
        {
            // The count limit comes first so the loop below runs at most that many times.
            if( description.attributes.count > ImpactMaxAttributeDescriptions )
            {
                return "more than 128 attribute descriptions";
            }
            if( !isArrayInside( sections, description.attributes.pData, description.attributes.count,
                                sizeof( AttributeDescription ), alignof( AttributeDescription ) ) )
            {
                return "its attribute descriptions lie outside the resource";
            }
            for( uint32_t index = 0u; index < description.attributes.count; ++index )
            {
                const AttributeDescription& attribute = description.attributes.pData[ index ];
                // A fresh count per attribute: the limit holds for each attribute's tree, not for
                // the description as a whole.
                uint32_t visited = 0u;
                const char* pFault = findDeclarationFault( sections, attribute.attribute, &visited );
                if( pFault != nullptr )
                {
                    return pFault;
                }
                if( !isArrayInside( sections, attribute.initialValues.pData, attribute.initialValues.count,
                                    sizeof( float ), alignof( float ) ) )
                {
                    return "an attribute's initial values lie outside the resource";
                }
                AttributeTreeSize size = {};
                // Measuring runs last, only over declarations and values already shown to lie
                // inside; its fault text is returned as the refusal.
                if( measureAttributeDescription( &size, attribute, &pFault ) != ErrorId_Ok )
                {
                    return pFault;
                }
            }
            return nullptr;
        }

        const char* findFault( const ResourceSectionBlocks& sections, const ImpactDescription& description )
        {
            const ImpactConfiguration& configuration = description.configuration;
            if( !isArrayInside( sections, configuration.config.pData, configuration.config.count,
                                sizeof( ImpactConfigEntry ), alignof( ImpactConfigEntry ) ) )
            {
                return "its configuration entries lie outside the resource";
            }
            // A bool is read as one; any other byte is no value of it.
            uint8_t oneShot = 0u;
            // Copying the raw byte avoids reading a bool object whose byte may hold a value other
            // than 0 or 1, which the language does not define.
            std::memcpy( &oneShot, reinterpret_cast< const uint8_t* >( &description ) +
                                       offsetof( ImpactDescription, isOneShot ),
                         1u );
            if( oneShot > 1u )
            {
                return "its one-shot flag is neither true nor false";
            }
            const char* pFault = findAttributeFault( sections, description );
            if( pFault != nullptr )
            {
                return pFault;
            }
            const ImpactNodesDescription& nodes = description.nodesDescription;
            // The node records themselves vary in size, so only the offsets array is checked as an
            // array here.
            if( !isArrayInside( sections, nodes.nodeOffsets.pData, nodes.nodeOffsets.count, sizeof( uint32_t ),
                                alignof( uint32_t ) ) )
            {
                return "its node offsets lie outside the resource";
            }
            // With no nodes the size stays 0 and validateImpactDescription answers before reading
            // the block.
            uint64_t nodeBlockSize = 0u;
            if( nodes.nodes.count != 0u )
            {
                // The block's size is the bytes left to the end of its section, which bounds every
                // header offset; for example a block starting 4096 bytes before its section's end
                // accepts offsets up to 4084.
                nodeBlockSize = getResourceSectionBytesLeft( sections, nodes.nodes.pData );
                if( nodeBlockSize == 0u ||
                    reinterpret_cast< uintptr_t >( nodes.nodes.pData ) % NodeBlockAlignment != 0u )
                {
                    return "its node records lie outside the resource or off a 16-byte boundary";
                }
            }
            // Runs before the reflection check so that every offset it follows to read a node's
            // typeId already puts a whole header inside the block.
            pFault = validateImpactDescription( description, nodeBlockSize );
            if( pFault != nullptr )
            {
                return pFault;
            }
            // Each node is read as the record its type names: by the program's layout rules it must lie inside
            // whole, as a type the content can write, not only its header. Its references to other resources (a
            // formula) are the resource system's fix-ups, made before this check.
            const ContentLayoutRules* pRules = getLoadedContentLayoutRules();
            if( !isReflectedValueInsideSections( getReflectionType< ImpactNodesDescription >(), &nodes, sections,
                                                 getFixedUpReferenceCheck(),
                                                 pRules != nullptr ? pRules : getImpactContentLayoutRules() ) )
            {
                return "a node's record is of no known type or reaches outside the resource";
            }
            return nullptr;
        }

    }  // namespace

    bool addImpactContentLayoutRules( ContentLayoutRules* pRules )
    {
        // Each rule is added only if the one before succeeded; the first failure answers false and
        // leaves later rules unset. Nodes are packed records found through nodeOffsets and typed
        // by typeId, and collider arrays likewise through offsets and type, with
        // isColliderRecordSound checking each record.
        return pRules->setPackedRecords( getReflectionType< ImpactNodesDescription >(), "nodes", "nodeOffsets",
                                         "typeId" ) &&
               pRules->setPackedRecords( getReflectionType< ColliderArray >(), "list", "offsets", "type" ) &&
               pRules->setPackedRecordCheck( getReflectionType< ColliderArray >(), &isColliderRecordSound ) &&
               pRules->setSelfTypedPointee( getReflectionType< SequenceEvent >(), "type" );
    }

    const ContentLayoutRules* getImpactContentLayoutRules()
    {
        // Built once on the first call; if adding the rules failed, s_set stays false and every
        // later call answers null without trying again.
        static ContentLayoutRules s_rules{};
        static const bool s_set = addImpactContentLayoutRules( &s_rules );
        return s_set ? &s_rules : nullptr;
    }

    ErrorId checkImpactDescriptionResource( const void* pRoot, const ResourceSectionBlocks& sections )
    {
        // The root is shown inside and aligned before any field of it is read; the trace names
        // UNKNOWN_IMPACT because the debug name has not been checked yet.
        if( pRoot == nullptr || reinterpret_cast< uintptr_t >( pRoot ) % alignof( ImpactDescription ) != 0u ||
            !isResourceBlockInside( sections, pRoot, sizeof( ImpactDescription ) ) )
        {
            traceError( "[ImpactSystem] Impact description '%s' refused: %s.\n", "UNKNOWN_IMPACT",
                        "its record lies outside the resource" );
            return ErrorId_CorruptData;
        }
        const ImpactDescription& description = *static_cast< const ImpactDescription* >( pRoot );
        if( description.pDbgName != nullptr && !isResourceTextInside( sections, description.pDbgName ) )
        {
            traceError( "[ImpactSystem] Impact description '%s' refused: %s.\n", "UNKNOWN_IMPACT",
                        "its debug name lies outside the resource" );
            return ErrorId_CorruptData;
        }
        const char* pFault = findFault( sections, description );
        if( pFault != nullptr )
        {
            // Past the debug name check, the stored name can be printed.
            traceError( "[ImpactSystem] Impact description '%s' refused: %s.\n",
                        description.pDbgName != nullptr ? description.pDbgName : "UNKNOWN_IMPACT", pFault );
            return ErrorId_CorruptData;
        }
        return ErrorId_Ok;
    }

    ErrorId registerImpactDescriptionResourceType( ResourceSystem* pSystem )
    {
        // Holds no state of any one resource system.
        static GenericResourceTypeHandler s_handler( nullptr, &checkImpactDescriptionResource );
        return ResourceSystem::registerResourceType( pSystem, &s_handler, ImpactDescription::ResourceTypeFourcc,
                                                     ImpactDescription::SignatureCrc, 8u, 0u );
    }
}  // namespace quor
