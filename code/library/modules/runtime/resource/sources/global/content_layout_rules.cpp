/*
 * Keeps three fixed-size tables of layout rules, each filled by a set method that finds the named
 * members by reflection and refuses the rule unless their types fit. The find methods scan a table
 * up to its count and return the first entry that matches. A process-wide pointer holds the rules
 * that loaders use when a caller gives none. stripContentType and derivesFromContentType walk
 * pBaseType chains capped at MaxChain steps, and resolveContentRecordType combines them to turn a
 * record's signature into its layout type.
 */
#include "resource/sources/global/content_layout_rules.h"

#include "dataschema/sources/global/reflection.h"

namespace quor
{
    namespace
    {
        // Base chains and typedef chains are short; a longer one is a type that refers to itself.
        constexpr uint32_t MaxChain = 64u;

        // Set before any loader thread starts; read only afterwards.
        const ContentLayoutRules* s_pLoadedRules = nullptr;

        // True only for a 4-byte integer, or a 4-byte enum when enumToo is set. It does not strip
        // typedefs itself, so callers pass a type that memberType or stripContentType has already
        // stripped.
        bool isWord( const ReflectionType* pType, bool enumToo )
        {
            return pType != nullptr && pType->size == 4u &&
                   ( getTypeCategory( pType ) == TypeCategory_Integer ||
                     ( enumToo && getTypeCategory( pType ) == TypeCategory_Enum ) );
        }

        // A null member, such as a name that was not found, yields null, which makes the callers'
        // category and isWord checks fail instead of dereferencing it.
        const ReflectionType* memberType( const ReflectionMember* pMember )
        {
            return pMember != nullptr ? stripContentType( pMember->pType ) : nullptr;
        }

        // An empty list returns true, so the callers reject a zero count before calling this. Any
        // null entry fails the whole list.
        bool allDeriveFrom( const ReflectionType* const* ppTypes, uint32_t typeCount, const ReflectionType* pBase )
        {
            for( uint32_t index = 0u; index < typeCount; ++index )
            {
                if( ppTypes[ index ] == nullptr || !derivesFromContentType( ppTypes[ index ], pBase ) )
                {
                    return false;
                }
            }
            return true;
        }
    }  // namespace

    // Stores the pointer without copying, so the rules must outlive every read. Null is accepted,
    // and then loaders read records as their base types.
    void setLoadedContentLayoutRules( const ContentLayoutRules* pRules )
    {
        s_pLoadedRules = pRules;
    }

    const ContentLayoutRules* getLoadedContentLayoutRules()
    {
        return s_pLoadedRules;
    }

    // Follows pBaseType while the category is typedef or const and returns the first type of any
    // other category. For example, a const of a typedef of struct S reaches S in two steps. The
    // result is null for null input, when a chain ends in null, or after MaxChain steps.
    const ReflectionType* stripContentType( const ReflectionType* pType )
    {
        for( uint32_t steps = 0u; pType != nullptr && steps < MaxChain; ++steps )
        {
            const TypeCategory category = getTypeCategory( pType );
            if( category != TypeCategory_Typedef && category != TypeCategory_Const )
            {
                return pType;
            }
            pType = pType->pBaseType;
        }
        return nullptr;
    }

    // Compares by pointer at each step, starting with pType itself, so a type counts as deriving
    // from itself.
    bool derivesFromContentType( const ReflectionType* pType, const ReflectionType* pBase )
    {
        for( uint32_t steps = 0u; pType != nullptr && steps < MaxChain; ++steps, pType = pType->pBaseType )
        {
            if( pType == pBase )
            {
                return true;
            }
        }
        return false;
    }

    // Without a kind table, the signature is looked up as a hash and the result stripped. With a
    // table, the signature is an index: for typeCount 3, signature 2 gives the third entry and
    // signature 3 gives null.
    const ReflectionType* resolveContentRecordType( const ReflectionType* pBase, uint32_t signature,
                                                    const ReflectionType* const* ppTypesBySignature, uint32_t typeCount,
                                                    const ReflectionType* const* ppAllowedTypes, uint32_t allowedCount )
    {
        const ReflectionType* pType = ppTypesBySignature == nullptr ? stripContentType( findReflectionTypeByHash( signature ) )
                                      : signature < typeCount       ? ppTypesBySignature[ signature ]
                                                                    : nullptr;
        // Whichever path found it, the type must be a struct in pBase's chain; anything else,
        // including a null lookup, resolves to no layout.
        if( pType == nullptr || getTypeCategory( pType ) != TypeCategory_Struct || !derivesFromContentType( pType, pBase ) )
        {
            return nullptr;
        }
        // Without an allowed list, any struct derived from the base is accepted. With a list, only
        // exact pointer matches pass, and a list with allowedCount 0 rejects every type.
        if( ppAllowedTypes != nullptr )
        {
            for( uint32_t index = 0u; index < allowedCount; ++index )
            {
                if( ppAllowedTypes[ index ] == pType )
                {
                    return pType;
                }
            }
            return nullptr;
        }
        return pType;
    }

    // Only the counts are reset; old entries stay in the arrays but become unreachable, because
    // every find stops at its count. The counts have no initializers, so an object that is not
    // zero-initialized needs clear before the first set call.
    void ContentLayoutRules::clear()
    {
        typedPointerCount = 0u;
        selfTypedPointeeCount = 0u;
        packedRecordCount = 0u;
    }

    // The pointer member must strip to a pointer, and the signature member to a 4-byte integer; an
    // enum is not accepted here. A full table or a failed check returns false and leaves the table
    // unchanged. Duplicates are not checked: a second rule for the same struct and member is
    // stored, but findTypedPointer returns the first.
    bool ContentLayoutRules::setTypedPointer( const ReflectionType* pStruct, const char* pPointerMember,
                                              const char* pSignatureMember )
    {
        if( pStruct == nullptr || typedPointerCount == MaxRules )
        {
            return false;
        }
        const ReflectionMember* pPointer = findReflectionMember( pStruct, pPointerMember );
        const ReflectionMember* pSignature = findReflectionMember( pStruct, pSignatureMember );
        const ReflectionType* pPointerType = memberType( pPointer );
        if( pPointerType == nullptr || getTypeCategory( pPointerType ) != TypeCategory_Pointer ||
            !isWord( memberType( pSignature ), false ) )
        {
            return false;
        }
        typedPointers[ typedPointerCount++ ] = TypedPointer{ pStruct, pPointer, pSignature };
        return true;
    }

    // Shares its table with setSelfTypedPointeeKinds, and findSelfTypedPointee returns the first
    // entry for a base, so an earlier rule for the same base takes precedence.
    bool ContentLayoutRules::setSelfTypedPointee( const ReflectionType* pBase, const char* pSignatureMember )
    {
        if( pBase == nullptr || selfTypedPointeeCount == MaxRules )
        {
            return false;
        }
        const ReflectionMember* pSignature = findReflectionMember( pBase, pSignatureMember );
        if( !isWord( memberType( pSignature ), false ) )
        {
            return false;
        }
        selfTypedPointees[ selfTypedPointeeCount++ ] = SelfTypedPointee{ pBase, pSignature, nullptr, 0u };
        return true;
    }

    // The kind member may be an integer or an enum, and every table entry must be the base or
    // derived from it. Only the table pointer is stored, so the array must live as long as the
    // rules.
    bool ContentLayoutRules::setSelfTypedPointeeKinds( const ReflectionType* pBase, const char* pKindMember,
                                                       const ReflectionType* const* ppTypes, uint32_t typeCount )
    {
        if( pBase == nullptr || ppTypes == nullptr || typeCount == 0u || selfTypedPointeeCount == MaxRules )
        {
            return false;
        }
        const ReflectionMember* pKind = findReflectionMember( pBase, pKindMember );
        if( !isWord( memberType( pKind ), true ) || !allDeriveFrom( ppTypes, typeCount, pBase ) )
        {
            return false;
        }
        selfTypedPointees[ selfTypedPointeeCount++ ] = SelfTypedPointee{ pBase, pKind, ppTypes, typeCount };
        return true;
    }

    // Both members must be dynamic arrays. The records array's stripped element type becomes the
    // base, and the signature member is looked up in that base. The signature may be an enum here,
    // so the Kinds variant can reuse this method. The new entry starts with no kind table, no
    // allowed list, no check and isByteBlock false.
    bool ContentLayoutRules::setPackedRecords( const ReflectionType* pStruct, const char* pRecordsMember,
                                               const char* pOffsetsMember, const char* pSignatureMember )
    {
        if( pStruct == nullptr || packedRecordCount == MaxRules )
        {
            return false;
        }
        const ReflectionMember* pRecords = findReflectionMember( pStruct, pRecordsMember );
        const ReflectionMember* pOffsets = findReflectionMember( pStruct, pOffsetsMember );
        const ReflectionType* pRecordsType = memberType( pRecords );
        const ReflectionType* pOffsetsType = memberType( pOffsets );
        if( pRecordsType == nullptr || getTypeCategory( pRecordsType ) != TypeCategory_DynamicArray ||
            pOffsetsType == nullptr || getTypeCategory( pOffsetsType ) != TypeCategory_DynamicArray )
        {
            return false;
        }
        const ReflectionType* pBase = stripContentType( pRecordsType->pBaseType );
        const ReflectionMember* pSignature = pBase != nullptr ? findReflectionMember( pBase, pSignatureMember ) : nullptr;
        if( pBase == nullptr || getTypeCategory( pBase ) != TypeCategory_Struct ||
            !isWord( stripContentType( pOffsetsType->pBaseType ), false ) || !isWord( memberType( pSignature ), true ) )
        {
            return false;
        }
        packedRecords[ packedRecordCount++ ] =
            PackedRecords{ pStruct, pRecords, pOffsets, pBase, pSignature, nullptr, 0u, nullptr, 0u, nullptr, false };
        return true;
    }

    // The records array must hold 1-byte integers, and the base is taken from the caller and
    // stripped rather than read from the array. The signature must be a non-enum word, because it
    // holds CRCs. The given types are stored as the allowed list, not as a kind table.
    bool ContentLayoutRules::setPackedRecordBlock( const ReflectionType* pStruct, const char* pRecordsMember,
                                                   const char* pOffsetsMember, const ReflectionType* pBase,
                                                   const char* pSignatureMember, const ReflectionType* const* ppTypes,
                                                   uint32_t typeCount )
    {
        if( pStruct == nullptr || packedRecordCount == MaxRules || ppTypes == nullptr || typeCount == 0u )
        {
            return false;
        }
        const ReflectionMember* pRecords = findReflectionMember( pStruct, pRecordsMember );
        const ReflectionMember* pOffsets = findReflectionMember( pStruct, pOffsetsMember );
        const ReflectionType* pRecordsType = memberType( pRecords );
        const ReflectionType* pOffsetsType = memberType( pOffsets );
        if( pRecordsType == nullptr || getTypeCategory( pRecordsType ) != TypeCategory_DynamicArray ||
            pOffsetsType == nullptr || getTypeCategory( pOffsetsType ) != TypeCategory_DynamicArray )
        {
            return false;
        }
        const ReflectionType* pByte = stripContentType( pRecordsType->pBaseType );
        pBase = stripContentType( pBase );
        const ReflectionMember* pSignature = pBase != nullptr ? findReflectionMember( pBase, pSignatureMember ) : nullptr;
        if( pByte == nullptr || getTypeCategory( pByte ) != TypeCategory_Integer || pByte->size != 1u ||
            pBase == nullptr || getTypeCategory( pBase ) != TypeCategory_Struct || !isWord( stripContentType( pOffsetsType->pBaseType ), false ) ||
            !isWord( memberType( pSignature ), false ) || !allDeriveFrom( ppTypes, typeCount, pBase ) )
        {
            return false;
        }
        packedRecords[ packedRecordCount++ ] =
            PackedRecords{ pStruct, pRecords, pOffsets, pBase, pSignature, nullptr, 0u, ppTypes, typeCount, nullptr, true };
        return true;
    }

    // Attaches the check to the first packed-records rule of the struct, so it must follow the set
    // call that made that rule. Passing null removes a check.
    bool ContentLayoutRules::setPackedRecordCheck( const ReflectionType* pStruct,
                                                   bool ( *checkRecord )( const void* pRecord ) )
    {
        for( uint32_t index = 0u; index < packedRecordCount; ++index )
        {
            if( packedRecords[ index ].pStruct == pStruct )
            {
                packedRecords[ index ].checkRecord = checkRecord;
                return true;
            }
        }
        return false;
    }

    // Reuses setPackedRecords for the member checks, then removes the entry it just appended by
    // lowering the count if any type is not derived from the base. A failed call therefore leaves
    // the table as it was.
    bool ContentLayoutRules::setPackedRecordTypes( const ReflectionType* pStruct, const char* pRecordsMember,
                                                   const char* pOffsetsMember, const char* pSignatureMember,
                                                   const ReflectionType* const* ppTypes, uint32_t typeCount )
    {
        if( ppTypes == nullptr || typeCount == 0u ||
            !setPackedRecords( pStruct, pRecordsMember, pOffsetsMember, pSignatureMember ) )
        {
            return false;
        }
        PackedRecords& entry = packedRecords[ packedRecordCount - 1u ];
        if( !allDeriveFrom( ppTypes, typeCount, entry.pBase ) )
        {
            --packedRecordCount;
            return false;
        }
        entry.ppAllowedTypes = ppTypes;
        entry.allowedCount = typeCount;
        return true;
    }

    // Same two-step pattern as setPackedRecordTypes, but the types become the kind table, so
    // resolveContentRecordType indexes them by the signature instead of looking it up as a hash.
    bool ContentLayoutRules::setPackedRecordKinds( const ReflectionType* pStruct, const char* pRecordsMember,
                                                   const char* pOffsetsMember, const char* pKindMember,
                                                   const ReflectionType* const* ppTypes, uint32_t typeCount )
    {
        if( ppTypes == nullptr || typeCount == 0u ||
            !setPackedRecords( pStruct, pRecordsMember, pOffsetsMember, pKindMember ) )
        {
            return false;
        }
        PackedRecords& entry = packedRecords[ packedRecordCount - 1u ];
        if( !allDeriveFrom( ppTypes, typeCount, entry.pBase ) )
        {
            --packedRecordCount;
            return false;
        }
        entry.ppTypesBySignature = ppTypes;
        entry.typeCount = typeCount;
        return true;
    }

    // Both the struct and the member must match by pointer, so the member must come from the same
    // reflection data as the one passed at registration.
    const ContentLayoutRules::TypedPointer* ContentLayoutRules::findTypedPointer( const ReflectionType* pStruct,
                                                                                 const ReflectionMember* pMember ) const
    {
        for( uint32_t index = 0u; index < typedPointerCount; ++index )
        {
            if( typedPointers[ index ].pStruct == pStruct && typedPointers[ index ].pPointer == pMember )
            {
                return &typedPointers[ index ];
            }
        }
        return nullptr;
    }

    const ContentLayoutRules::SelfTypedPointee* ContentLayoutRules::findSelfTypedPointee( const ReflectionType* pBase ) const
    {
        for( uint32_t index = 0u; index < selfTypedPointeeCount; ++index )
        {
            if( selfTypedPointees[ index ].pBase == pBase )
            {
                return &selfTypedPointees[ index ];
            }
        }
        return nullptr;
    }

    // Matches either the records member or the offsets member of a rule. pIsOffsets must not be
    // null, and it is written only when a rule matches.
    const ContentLayoutRules::PackedRecords* ContentLayoutRules::findPackedRecords( const ReflectionType* pStruct,
                                                                                   const ReflectionMember* pMember,
                                                                                   bool* pIsOffsets ) const
    {
        for( uint32_t index = 0u; index < packedRecordCount; ++index )
        {
            const PackedRecords& entry = packedRecords[ index ];
            if( entry.pStruct == pStruct && ( entry.pRecords == pMember || entry.pOffsets == pMember ) )
            {
                *pIsOffsets = entry.pOffsets == pMember;
                return &entry;
            }
        }
        return nullptr;
    }
}  // namespace quor
