/*
 * Checks loaded entity template resources before the registry uses them, and adapts the resource
 * system to the registry's template source interface. The check walks a reflected value (the
 * template, then each component's init data by its type CRC) and confirms that every byte it reads
 * and every pointer it follows lies inside the resource's own sections at its type's alignment.
 * Strings, arrays, bools and nested records are checked by type, and references to other resources
 * go through a callback. Content layout rules describe records typed by a signature field or
 * packed behind an offset table. A work budget and a depth limit bound the walk.
 */
#include "entity/sources/global/entity_template_resources.h"

#include "base/sources/global/trace.h"
#include "entity/sources/global/entity_reflection.h"
#include "entity/sources/global/entity_system.h"
#include "dataschema/sources/global/reflection.h"
#include "resource/sources/global/resource_reflection.h"
#include "resource/sources/global/content_layout_rules.h"
#include "resource/sources/global/resource_system.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // Request handles are the resource system's request pointers carried in 64 bits;
        // requestLoad makes them and this turns them back.
        ResourceLoadRequest* toRequest( uint64_t request )
        {
            return reinterpret_cast< ResourceLoadRequest* >( uintptr_t( request ) );
        }

        // Only the resource system's own reference fix-ups make such an address: the runtime data of a loaded
        // resource.
        bool isLoadedResourceData( const void* pData, void* pContext )
        {
            // Only the answer matters; the filled section blocks are dropped.
            ResourceSectionBlocks unused;
            return ResourceSystem::getLoadedResourceSections( static_cast< ResourceSystem* >( pContext ), pData,
                                                              &unused ) == ErrorId_Ok;
        }

        // Any non-null address counts as a fixed-up reference; no lookup is made.
        bool acceptFixedUpReference( const void* pData, void* ) { return pData != nullptr; }

        // Reflected types nest only a few levels; a deeper walk is a type that refers to itself.
        constexpr uint32_t MaxValueDepth = 32u;

        // Inside, and at the alignment of its type: the data is read as C++ values in place.
        bool isPlaceInside( const ResourceSectionBlocks& sections, const void* pAddress, const ReflectionType* pType,
                            uint64_t count )
        {
            // An alignment of 0 is read as 1, which accepts any address instead of dividing by
            // zero. Example: a type aligned to 8 at an address ending in 4 fails; count elements
            // must fit, not only one.
            const uint64_t alignment = pType->alignment != 0u ? pType->alignment : 1u;
            return reinterpret_cast< uintptr_t >( pAddress ) % alignment == 0u &&
                   isResourceBlockInside( sections, pAddress, count * pType->size );
        }

        // State shared by every step of one walk; pWorkLeft points at a single counter, so every
        // recursive call spends from the same budget.
        struct ValueWalk
        {
            const ResourceSectionBlocks& sections;
            const ResourceReferenceCheck* pReferences;
            const ContentLayoutRules* pRules;
            // Values the walk may still visit: pointers may share their targets, so a small resource could make
            // the walk visit the same records exponentially often.
            uint64_t* pWorkLeft;
        };

        // A walk visits at most a few values per byte of the resource.
        constexpr uint64_t WalkValuesPerByte = 4u;
        // Example: sections of 1,000 and 3,000 bytes allow 4096 + 4 × 4000 = 20,096 values.
        constexpr uint64_t WalkBaseValues = 4096u;

        // Declared ahead because it and the record checks call each other.
        bool isValueInside( const ReflectionType* pType, const void* pValue, const ValueWalk& walk, uint32_t depth );

        // A record that names its own layout: its base part first (the signature is read from it), then the whole
        // record of the type named, which must be one the rule allows.
        bool isSelfTypedRecordInside( const ReflectionType* pBase, const ReflectionMember* pSignature,
                                      const ReflectionType* const* ppTypesBySignature, uint32_t typeCount,
                                      const ReflectionType* const* ppAllowedTypes, uint32_t allowedCount,
                                      const void* pRecord, const ValueWalk& walk, uint32_t depth )
        {
            // The base is all that can be read before the signature is known, so it is placed
            // first.
            if( !isPlaceInside( walk.sections, pRecord, pBase, 1u ) )
            {
                return false;
            }
            uint32_t signature = 0u;
            // memcpy reads the signature without assuming its alignment inside the record.
            memcpy( &signature, static_cast< const uint8_t* >( pRecord ) + pSignature->offset, sizeof( signature ) );
            const ReflectionType* pType = resolveContentRecordType( pBase, signature, ppTypesBySignature, typeCount,
                                                                    ppAllowedTypes, allowedCount );
            // A signature that resolves to no type fails; otherwise the whole record must fit at
            // the full type's size and alignment before its members are walked.
            return pType != nullptr && isPlaceInside( walk.sections, pRecord, pType, 1u ) &&
                   isValueInside( pType, pRecord, walk, depth + 1u );
        }

        // Records of different layouts back to back: each offset a record of its own type, wholly inside.
        bool arePackedRecordsInside( const ContentLayoutRules::PackedRecords& rule, const uint8_t* pStruct,
                                     const ValueWalk& walk, uint32_t depth )
        {
            ds::DynamicArrayHeader records;
            ds::DynamicArrayHeader offsets;
            // The two array headers are copied out of the struct instead of being read in place.
            memcpy( &records, pStruct + rule.pRecords->offset, sizeof( records ) );
            memcpy( &offsets, pStruct + rule.pOffsets->offset, sizeof( offsets ) );
            // A byte block counts bytes, its offsets the records; otherwise both count the records.
            const uint32_t recordCount = rule.isByteBlock ? offsets.count : records.count;
            // Empty is valid only when there are no records and, for a byte block, no offsets
            // either; a byte block with offsets but no bytes fails.
            if( records.count == 0u || recordCount == 0u )
            {
                return records.count == 0u && ( !rule.isByteBlock || offsets.count == 0u );
            }
            // Every record needs its offset; the offsets array itself is checked as a member of the struct.
            if( records.pData == nullptr || offsets.pData == nullptr || offsets.count < recordCount ||
                !isResourceBlockInside( walk.sections, offsets.pData, uint64_t( offsets.count ) * sizeof( uint32_t ) ) ||
                reinterpret_cast< uintptr_t >( offsets.pData ) % alignof( uint32_t ) != 0u ||
                ( rule.isByteBlock && !isResourceBlockInside( walk.sections, records.pData, records.count ) ) )
            {
                return false;
            }
            for( uint32_t index = 0u; index < recordCount; ++index )
            {
                uint32_t offset = 0u;
                memcpy( &offset, static_cast< const uint8_t* >( offsets.pData ) + uint64_t( index ) * sizeof( offset ),
                        sizeof( offset ) );
                const uint8_t* pRecord = static_cast< const uint8_t* >( records.pData ) + offset;
                // In a byte block the offset must leave room for at least the base before it is
                // read: in a 64-byte block with a 16-byte base, offset 48 passes and offset 50
                // fails. The subtraction runs only once offset ≤ records.count, so it cannot wrap.
                if( rule.isByteBlock && ( offset > records.count || records.count - offset < rule.pBase->size ) )
                {
                    return false;
                }
                // The optional checkRecord callback adds a rule of its own to each record.
                if( !isSelfTypedRecordInside( rule.pBase, rule.pSignature, rule.ppTypesBySignature, rule.typeCount,
                                              rule.ppAllowedTypes, rule.allowedCount, pRecord, walk, depth ) ||
                    ( rule.checkRecord != nullptr && !rule.checkRecord( pRecord ) ) )
                {
                    return false;
                }
                if( rule.isByteBlock )
                {
                    // The whole record, not only its base, lies inside the block.
                    uint32_t signature = 0u;
                    memcpy( &signature, pRecord + rule.pSignature->offset, sizeof( signature ) );
                    const ReflectionType* pType = resolveContentRecordType( rule.pBase, signature, nullptr, 0u,
                                                                            rule.ppAllowedTypes, rule.allowedCount );
                    // Example: at offset 48 of 64, a record type of 24 bytes fails although its
                    // 16-byte base fit.
                    if( pType == nullptr || records.count - offset < pType->size )
                    {
                        return false;
                    }
                }
            }
            return true;
        }

        // Checks one value of the given type at pValue and recurses into what it contains or
        // points to; callers have already placed the value's own bytes. Each call spends one unit
        // of work and depth counts nesting, and running out of either fails the walk instead of
        // ending it with success.
        bool isValueInside( const ReflectionType* pType, const void* pValue, const ValueWalk& walk, uint32_t depth )
        {
            const ResourceSectionBlocks& sections = walk.sections;
            const ResourceReferenceCheck* pReferences = walk.pReferences;
            if( pType == nullptr || depth > MaxValueDepth || *walk.pWorkLeft == 0u )
            {
                return false;
            }
            --*walk.pWorkLeft;
            const uint8_t* pBytes = static_cast< const uint8_t* >( pValue );
            switch( getTypeCategory( pType ) )
            {
            case TypeCategory_Typedef:
            case TypeCategory_Const:
                // Typedef and const add no bytes, so the underlying type is walked at the same
                // address.
                return isValueInside( pType->pBaseType, pValue, walk, depth + 1u );
            case TypeCategory_String:
            {
                const char* pText = nullptr;
                memcpy( &pText, pBytes, sizeof( pText ) );
                // A string passes when it is null or when isResourceTextInside accepts it.
                return pText == nullptr || isResourceTextInside( sections, pText );
            }
            case TypeCategory_Pointer:
            {
                const void* pPointee = nullptr;
                memcpy( &pPointee, pBytes, sizeof( pPointee ) );
                if( pPointee == nullptr )
                {
                    return true;
                }
                const ReflectionType* pTarget = pType->pBaseType;
                // Const and typedef layers are stripped to find the type pointed at.
                while( pTarget != nullptr && ( getTypeCategory( pTarget ) == TypeCategory_Const ||
                                               getTypeCategory( pTarget ) == TypeCategory_Typedef ) )
                {
                    pTarget = pTarget->pBaseType;
                }
                // A void or sizeless target has no size to check, so only its first byte must be
                // inside.
                if( pTarget == nullptr || getTypeCategory( pTarget ) == TypeCategory_Void || pTarget->size == 0u )
                {
                    return isResourceBlockInside( sections, pPointee, 1u );
                }
                // A target that names a resource type points at another resource, so the reference
                // callback decides instead of the sections; with no callback it is walked like
                // local data.
                if( pReferences != nullptr && getReferencedResourceType( pTarget ) != 0u )
                {
                    // A reference fix-up points it at another resource's runtime data.
                    return pReferences->isLoadedResource( pPointee, pReferences->pContext );
                }
                if( walk.pRules != nullptr )
                {
                    // A pointee that names its own layout is read through its signature, without
                    // an allowed-type list.
                    if( const ContentLayoutRules::SelfTypedPointee* pSelf = walk.pRules->findSelfTypedPointee( pTarget ) )
                    {
                        return isSelfTypedRecordInside( pSelf->pBase, pSelf->pSignature, pSelf->ppTypesBySignature,
                                                        pSelf->typeCount, nullptr, 0u, pPointee, walk, depth );
                    }
                }
                return isPlaceInside( sections, pPointee, pTarget, 1u ) &&
                       isValueInside( pTarget, pPointee, walk, depth + 1u );
            }
            case TypeCategory_DynamicArray:
            {
                ds::DynamicArrayHeader header;
                memcpy( &header, pBytes, sizeof( header ) );
                if( header.count == 0u )
                {
                    // An empty array passes whatever its pData holds.
                    return true;
                }
                const ReflectionType* pElement = pType->pBaseType;
                // The whole run of elements must fit and be aligned before any one is walked; each
                // element then spends work, so a very long array can run out of budget.
                if( pElement == nullptr || header.pData == nullptr ||
                    !isPlaceInside( sections, header.pData, pElement, header.count ) )
                {
                    return false;
                }
                for( uint32_t index = 0u; index < header.count; ++index )
                {
                    if( !isValueInside( pElement,
                                        static_cast< const uint8_t* >( header.pData ) + uint64_t( index ) * pElement->size,
                                        walk, depth + 1u ) )
                    {
                        return false;
                    }
                }
                return true;
            }
            case TypeCategory_StaticArray:
            {
                const ReflectionType* pElement = pType->pBaseType;
                // A sizeless element has nothing to walk, so only a missing element type fails.
                if( pElement == nullptr || pElement->size == 0u )
                {
                    return pElement != nullptr;
                }
                // Example: a 12-byte array of 4-byte elements walks offsets 0, 4 and 8.
                for( uint64_t offset = 0u; offset + pElement->size <= pType->size; offset += pElement->size )
                {
                    if( !isValueInside( pElement, pBytes + offset, walk, depth + 1u ) )
                    {
                        return false;
                    }
                }
                return true;
            }
            case TypeCategory_Struct:
            {
                // The base type occupies the start of the struct, so it is walked at the same
                // address.
                if( pType->pBaseType != nullptr && !isValueInside( pType->pBaseType, pValue, walk, depth + 1u ) )
                {
                    return false;
                }
                for( uint64_t index = 0u; index < pType->memberCount; ++index )
                {
                    const ReflectionMember& member = pType->pMembers[ index ];
                    bool isOffsets = false;
                    // A member may be the record array of a packed-records rule, checked together
                    // with its offsets; the offsets array itself, walked as a plain member; or a
                    // pointer typed by a signature member elsewhere in the struct.
                    const ContentLayoutRules::PackedRecords* pPacked =
                        walk.pRules != nullptr ? walk.pRules->findPackedRecords( pType, &member, &isOffsets ) : nullptr;
                    const ContentLayoutRules::TypedPointer* pTyped =
                        walk.pRules != nullptr ? walk.pRules->findTypedPointer( pType, &member ) : nullptr;
                    if( pPacked != nullptr && !isOffsets )
                    {
                        // Read as the records their offsets name, not as an array of the base.
                        if( !arePackedRecordsInside( *pPacked, pBytes, walk, depth + 1u ) )
                        {
                            return false;
                        }
                        continue;
                    }
                    if( pTyped != nullptr )
                    {
                        const void* pPointee = nullptr;
                        uint32_t signature = 0u;
                        memcpy( &pPointee, pBytes + member.offset, sizeof( pPointee ) );
                        memcpy( &signature, pBytes + pTyped->pSignature->offset, sizeof( signature ) );
                        // The signature's offset comes from the rule; the type is looked up by
                        // hash among all reflected types and must be a struct.
                        const ReflectionType* pPointeeType = stripContentType( findReflectionTypeByHash( signature ) );
                        // A null typed pointer passes whatever its signature says; a sizeless
                        // struct needs only its first byte inside.
                        if( pPointee != nullptr &&
                            ( pPointeeType == nullptr || getTypeCategory( pPointeeType ) != TypeCategory_Struct ||
                              ( pPointeeType->size == 0u ? !isResourceBlockInside( sections, pPointee, 1u )
                                                         : !isPlaceInside( sections, pPointee, pPointeeType, 1u ) ) ||
                              !isValueInside( pPointeeType, pPointee, walk, depth + 1u ) ) )
                        {
                            return false;
                        }
                        continue;
                    }
                    // Any other member is walked by its reflected type at its offset.
                    if( !isValueInside( member.pType, pBytes + member.offset, walk, depth + 1u ) )
                    {
                        return false;
                    }
                }
                return true;
            }
            case TypeCategory_Bool:
                // Read in place as a C++ bool, which holds no other byte.
                return pBytes[ 0 ] <= 1u;
            default:
                // Plain values hold no address.
                return true;
            }
        }
    }

    ResourceReferenceCheck makeLoadedResourceCheck( ResourceSystem* pSystem )
    {
        // The same check pollLoad builds, for callers outside a source.
        return ResourceReferenceCheck{ &isLoadedResourceData, pSystem };
    }

    const ResourceReferenceCheck* getFixedUpReferenceCheck()
    {
        // One shared instance, as the check holds no state.
        static const ResourceReferenceCheck s_check{ &acceptFixedUpReference, nullptr };
        return &s_check;
    }

    bool isReflectedValueInsideSections( const ReflectionType* pType, const void* pValue,
                                         const ResourceSectionBlocks& sections, const ResourceReferenceCheck* pReferences,
                                         const ContentLayoutRules* pRules )
    {
        // The budget is computed once from the size of every section.
        uint64_t workLeft = WalkBaseValues;
        for( const uint64_t size : sections.size )
        {
            workLeft += size * WalkValuesPerByte;
        }
        // With no rules given, the loaded-content rules are used.
        const ValueWalk walk{ sections, pReferences, pRules != nullptr ? pRules : getLoadedContentLayoutRules(),
                              &workLeft };
        // The top value's own bytes are placed before the walk; a sizeless type must still have
        // its first byte inside.
        return pType != nullptr && isPlaceInside( sections, pValue, pType, 1u ) &&
               ( pType->size != 0u || isResourceBlockInside( sections, pValue, 1u ) ) &&
               isValueInside( pType, pValue, walk, 0u );
    }

    // pTemplate must not be null and its components array must already be placed, as pollLoad does
    // by walking the template first. Components without init data are skipped; the first failing
    // one is traced and fails the template.
    bool areComponentInitDataInsideSections( const EntityTemplate* pTemplate, const ResourceSectionBlocks& sections,
                                             const ResourceReferenceCheck* pReferences, const ContentLayoutRules* pRules )
    {
        for( uint32_t index = 0u; index < pTemplate->components.count; ++index )
        {
            const ComponentDeclaration& declaration = pTemplate->components.pData[ index ];
            if( declaration.pInitData == nullptr )
            {
                continue;
            }
            // The init data's type is found by the declaration's CRC among the reflected types.
            const ReflectionType* pType = findReflectionTypeByHash( declaration.initDataTypeSignatureCrc );
            const char* pProblem = nullptr;
            if( pType == nullptr )
            {
                pProblem = "has init data of a type this program does not know";
            }
            else if( !isReflectedValueInsideSections( pType, declaration.pInitData, sections, pReferences, pRules ) )
            {
                pProblem = "has init data that reaches outside the template's sections";
            }
            if( pProblem != nullptr )
            {
                traceError( "[EntityTemplateRegistry] Template 0x%08x: component %u ('%s', type 0x%08x) %s\n",
                            pTemplate->templateCRC, index,
                            declaration.instanceName != nullptr ? declaration.instanceName : "",
                            declaration.initDataTypeSignatureCrc, pProblem );
                return false;
            }
        }
        return true;
    }

    bool isEntityTemplateResourceType( uint32_t resourceType )
    {
        // Server, client and base templates count; the registry-list type does not.
        return resourceType == EntityTemplateServerResourceType || resourceType == EntityTemplateClientResourceType ||
               resourceType == EntityTemplateBaseResourceType;
    }

    ErrorId ResourceSystemTemplateSource::requestLoad( const ResourceReference& reference, uint64_t* pRequest )
    {
        // Other types are refused before any request is queued, so the registry never receives
        // data of another layout.
        if( !isEntityTemplateResourceType( reference.resourceType ) )
        {
            traceError( "[EntityTemplateRegistry] Resource 0x%08x of type %y is no entity template\n",
                        reference.resourceId, reference.resourceType );
            return ErrorId_IncompatibleData;
        }
        const Result< ResourceLoadRequest* > requested = ResourceSystem::requestLoad( m_pSystem, reference );
        if( !requested.isOk() )
        {
            return requested.error;
        }
        *pRequest = uint64_t( reinterpret_cast< uintptr_t >( requested.value ) );
        return ErrorId_Ok;
    }

    ErrorId ResourceSystemTemplateSource::pollLoad( uint64_t request, const EntityTemplateResource** ppData )
    {
        // The key is taken from the request before the wait, for the trace if the check fails.
        const ResourceReference key = toRequest( request )->key;
        // With a wait of 0 the answer comes at once; any error, time-out included, is passed to
        // the registry unchanged.
        const Result< void* > waited = ResourceSystem::waitForResource( m_pSystem, toRequest( request ), 0u );
        if( !waited.isOk() )
        {
            return waited.error;
        }
        const EntityTemplateResource* pResource = static_cast< const EntityTemplateResource* >( waited.value );
        ResourceSectionBlocks sections;
        const ResourceReferenceCheck references{ &isLoadedResourceData, m_pSystem };
        // The order matters: the sections must be known, then the template itself must lie inside,
        // because the third check reads the components array the second one placed.
        if( ResourceSystem::getLoadedResourceSections( m_pSystem, pResource, &sections ) != ErrorId_Ok ||
            !isReflectedValueInsideSections( getReflectionType< EntityTemplate >(), pResource->pTemplate, sections,
                                             &references, m_pRules ) ||
            !areComponentInitDataInsideSections( pResource->pTemplate, sections, &references, m_pRules ) )
        {
            traceError( "[EntityTemplateRegistry] Template resource 0x%08x reaches outside its sections\n",
                        key.resourceId );
            // The registry never sees rejected data and so would never release it; the reference
            // is given back here.
            ResourceSystem::releaseResourceReference( m_pSystem, waited.value );
            return ErrorId_CorruptData;
        }
        // Creation steps are checked only when component types were supplied.
        if( m_pComponentTypes != nullptr &&
            !checkTemplateCreationSteps( m_pComponentTypes, m_pCreationConfig, pResource->pTemplate ) )
        {
            ResourceSystem::releaseResourceReference( m_pSystem, waited.value );
            return ErrorId_CorruptData;
        }
        *ppData = pResource;
        return ErrorId_Ok;
    }

    ErrorId ResourceSystemTemplateSource::cancelLoad( uint64_t request )
    {
        return ResourceSystem::cancelLoadRequest( m_pSystem, toRequest( request ) );
    }

    ErrorId ResourceSystemTemplateSource::releaseResource( const EntityTemplateResource* pData )
    {
        // The resource system takes the address back as it handed it out; it never writes through it.
        return ResourceSystem::releaseResource( m_pSystem,
                                                const_cast< void* >( static_cast< const void* >( pData ) ) );
    }

    ErrorId registerEntityTemplateResourceTypes( ResourceSystem* pSystem )
    {
        // Only the server and client template types are registered here; the first failure stops
        // the loop and is returned, leaving earlier types registered.
        for( const uint32_t typeCode : { EntityTemplateServerResourceType, EntityTemplateClientResourceType } )
        {
            const ErrorId error =
                ResourceSystem::registerGenericResourceType( pSystem, typeCode, EntityTemplateSignatureCrc, 0u );
            if( error != ErrorId_Ok )
            {
                return error;
            }
        }
        return ErrorId_Ok;
    }
}
