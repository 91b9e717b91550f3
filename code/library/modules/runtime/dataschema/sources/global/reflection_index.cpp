/*
 * Builds a global index of reflection records. It gathers every record reachable from the
 * primitive types, the registered module type tables and the list of pre-main registrations, then
 * sorts the gathered records into two CRC-keyed indexes: one by full-name CRC and one by signature
 * CRC. The indexes are built lazily by the first lookup through getStorage. A registration that
 * arrives afterwards is reported and stays unfound, while a type table added afterwards causes a
 * full rebuild. Each index is a sorted entry array plus 256 buckets keyed on the CRC's top byte,
 * so a lookup scans one bucket.
 */
#include "base/sources/global/crc.h"
#include "base/sources/global/debug_system.h"
#include "base/sources/global/string_utilities.h"
#include "base/sources/global/trace.h"
#include "dataschema/sources/global/math_reflection.h"
#include "dataschema/sources/global/reflection.h"
#include "dataschema/sources/global/reflection_declaration.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <atomic>

namespace quor
{
    namespace
    {
        // The program carries a few thousand records; the tables are sized with room to spare and live in zeroed
        // memory, so no lookup ever allocates.
        constexpr uint64_t MaximumTypeCount = 8192u;
        // The visited set uses open addressing over a power-of-two slot count, so masking with
        // VisitedSlotCount - 1 acts as a modulo. Inserts stop at MaximumTypeCount, so the set is
        // never more than half full and probing meets an empty slot.
        constexpr uint64_t VisitedSlotCount = 2u * MaximumTypeCount;
        // There is one bucket per value of a 32-bit key's top byte (key >> 24).
        constexpr uint64_t BucketCount = 256u;
        // Bounds the base-chain walk in getResourceTypeFourcc, so a chain that leads back to
        // itself stops after 64 steps instead of looping.
        constexpr uint32_t MaximumBaseChainLength = 64u;

        struct ReflectionIndexStorage
        {
            // Serves first as the collection list (keys left at 0 while gathering); its keys are
            // then set to name CRCs and it is sorted.
            ReflectionTypeIndexEntry nameEntries[ MaximumTypeCount ];
            ReflectionTypeIndexEntry signatureEntries[ MaximumTypeCount ];
            ReflectionTypeIndexBucket nameBuckets[ BucketCount ];
            ReflectionTypeIndexBucket signatureBuckets[ BucketCount ];
            // Records already collected, keyed by address; it relies on zeroed storage, so an
            // empty slot reads as nullptr.
            const ReflectionType* visited[ VisitedSlotCount ];
            uint64_t typeCount;
            uint64_t duplicateNameCount;
            uint64_t duplicateSignatureCount;
            // Both indexes point into the arrays of this same storage object.
            ReflectionTypeIndex nameIndex;
            ReflectionTypeIndex signatureIndex;
        };

        ReflectionIndexStorage s_storage;

        // Constant-initialised, so registrations may arrive from any source file's set-up before main.
        std::atomic< const ReflectionRegistration* > s_pFirstRegistration{ nullptr };
        // Becomes true after the first build; the registration constructor and
        // registerReflectionTypeTable test it to detect late arrivals.
        std::atomic< bool > s_indexesBuilt{ false };

        // Registered on the main thread at start-up, in module order.
        constexpr uint64_t MaximumTypeTableCount = 64u;
        const ReflectionTypeTable* s_typeTables[ MaximumTypeTableCount ] = {};
        uint64_t s_typeTableCount = 0u;

        // The xor-shift, multiply and xor-shift steps spread the address's high bits into the low
        // bits. Without this, aligned record addresses, whose low bits are zero, would pile up in
        // the few slots the mask selects.
        uint64_t hashPointer( const ReflectionType* pType )
        {
            uint64_t value = uint64_t( reinterpret_cast< uintptr_t >( pType ) );
            value ^= value >> 33u;
            value *= 0xff51afd7ed558ccdull;
            value ^= value >> 33u;
            return value;
        }

        // Adds a record the first time it is met; records are collected by address, so a record that several
        // registrations or references lead to is counted once.
        void collectType( ReflectionIndexStorage* pStorage, const ReflectionType* pType )
        {
            if( pType == nullptr )
            {
                return;
            }
            // Linear probing: an occupied slot holding another record moves on to the next slot
            // and wraps at the end.
            uint64_t slot = hashPointer( pType ) & ( VisitedSlotCount - 1u );
            while( pStorage->visited[ slot ] != nullptr )
            {
                if( pStorage->visited[ slot ] == pType )
                {
                    return;
                }
                slot = ( slot + 1u ) & ( VisitedSlotCount - 1u );
            }
            // Checked before the insert, so at most MaximumTypeCount records enter both the
            // visited set and nameEntries.
            if( pStorage->typeCount == MaximumTypeCount )
            {
                endProcess( "[dataschema] More than %llu reflection types, ending the process\n",
                            uint64_t( MaximumTypeCount ) );
            }
            pStorage->visited[ slot ] = pType;
            // The key 0 is a placeholder; buildIndexes fills in the name CRC once gathering ends.
            pStorage->nameEntries[ pStorage->typeCount++ ] = ReflectionTypeIndexEntry{ 0u, pType };
        }

        // Orders by key, then by address. std::less gives a total order even for unrelated
        // pointers, so records with equal keys sort the same way on every run.
        bool isEntryBefore( const ReflectionTypeIndexEntry& left, const ReflectionTypeIndexEntry& right )
        {
            if( left.key != right.key )
            {
                return left.key < right.key;
            }
            return std::less< const ReflectionType* >()( left.pType, right.pType );
        }

        // Counts each entry whose key equals the one before it. For example, three records sharing
        // one key add 2.
        uint64_t sortAndCountDuplicates( ReflectionTypeIndexEntry* pEntries, uint64_t count )
        {
            std::sort( pEntries, pEntries + count, &isEntryBefore );
            uint64_t duplicates = 0u;
            for( uint64_t index = 1u; index < count; ++index )
            {
                if( pEntries[ index ].key == pEntries[ index - 1u ].key )
                {
                    ++duplicates;
                }
            }
            return duplicates;
        }

        // Since the entries are sorted by key, their top bytes never decrease, and each bucket
        // gets the half-open range [firstEntry, endEntry). For example, keys 0x00AA0000,
        // 0x01000001 and 0x01FF0000 give bucket 0 [0,1), bucket 1 [1,3) and buckets 2 to 255
        // [3,3).
        void fillBuckets( ReflectionTypeIndexBucket* pBuckets, const ReflectionTypeIndexEntry* pEntries,
                          uint64_t count )
        {
            uint64_t position = 0u;
            for( uint64_t bucket = 0u; bucket < BucketCount; ++bucket )
            {
                pBuckets[ bucket ].firstEntry = position;
                while( position < count && ( pEntries[ position ].key >> 24u ) == bucket )
                {
                    ++position;
                }
                pBuckets[ bucket ].endEntry = position;
            }
        }

        bool buildIndexes( ReflectionIndexStorage* pStorage )
        {
            // Gathers from primitives first, then the module tables, then the registration list;
            // duplicates among them are dropped by address.
            for( const ReflectionType* pType : ReflectionPrimitiveTypes )
            {
                collectType( pStorage, pType );
            }
            for( uint64_t table = 0u; table < s_typeTableCount; ++table )
            {
                for( uint64_t index = 0u; index < s_typeTables[ table ]->count; ++index )
                {
                    collectType( pStorage, s_typeTables[ table ]->ppTypes[ index ] );
                }
            }
            for( const ReflectionRegistration* pRegistration = s_pFirstRegistration.load( std::memory_order_acquire );
                 pRegistration != nullptr; pRegistration = pRegistration->pNext )
            {
                collectType( pStorage, pRegistration->pType );
            }
            // Derived types (arrays, pointers, consts) and the types of members are reached through the records
            // that use them.
            for( uint64_t index = 0u; index < pStorage->typeCount; ++index )
            {
                // The loop re-reads typeCount on every pass, so records that collectType appends
                // here are walked as well. The loop ends once every base type and member type of
                // every gathered record has been collected.
                const ReflectionType* pType = pStorage->nameEntries[ index ].pType;
                collectType( pStorage, pType->pBaseType );
                for( uint64_t member = 0u; member < pType->memberCount; ++member )
                {
                    collectType( pStorage, pType->pMembers[ member ].pType );
                }
            }

            const uint64_t count = pStorage->typeCount;
            for( uint64_t index = 0u; index < count; ++index )
            {
                const ReflectionType* pType = pStorage->nameEntries[ index ].pType;
                // The name entries and signature entries are filled in parallel here and only
                // diverge when each array is sorted on its own key.
                pStorage->nameEntries[ index ].key = computeStringCrc32( pType->pFullName );
                pStorage->signatureEntries[ index ] = ReflectionTypeIndexEntry{ pType->signatureCrc, pType };
            }
            // The duplicate counts only feed the statistics. Among equal keys, find returns the
            // entry that sorts first, which is the one with the lowest address.
            pStorage->duplicateNameCount = sortAndCountDuplicates( pStorage->nameEntries, count );
            pStorage->duplicateSignatureCount = sortAndCountDuplicates( pStorage->signatureEntries, count );
            fillBuckets( pStorage->nameBuckets, pStorage->nameEntries, count );
            fillBuckets( pStorage->signatureBuckets, pStorage->signatureEntries, count );
            pStorage->nameIndex = ReflectionTypeIndex{ pStorage->nameEntries, pStorage->nameBuckets };
            pStorage->signatureIndex = ReflectionTypeIndex{ pStorage->signatureEntries, pStorage->signatureBuckets };
            // This release store pairs with the acquire loads in ReflectionRegistration and
            // registerReflectionTypeTable.
            s_indexesBuilt.store( true, std::memory_order_release );
            return true;
        }

        // Built once, the first time any lookup runs; the guard of the local static makes that safe from any thread.
        const ReflectionIndexStorage& getStorage()
        {
            // Initialising a function-local static is guarded by the language, so buildIndexes
            // runs exactly once; its bool result exists only to drive that initialisation.
            static const bool s_built = buildIndexes( &s_storage );
            static_cast< void >( s_built );
            return s_storage;
        }

        // Calls getStorage first so the one-time build has already run and cannot later run over
        // the rebuilt data. It then zeroes everything, the visited set included, and gathers again
        // from scratch.
        void rebuildIndexes()
        {
            getStorage();
            memset( static_cast< void* >( &s_storage ), 0, sizeof( s_storage ) );
            buildIndexes( &s_storage );
        }

        static_assert( QUOR_ENUM_LIST_IS_SEQUENCE( QUOR_TYPE_CATEGORY_VALUES ) );
        // The names are generated from the same list that defines the category values;
        // getTypeCategoryName indexes this array by category value.
        const char* const s_typeCategoryNames[] = { QUOR_TYPE_CATEGORY_VALUES( QUOR_ENUM_LIST_FULL_NAME ) };

        bool isEnum( const ReflectionType* pType )
        {
            return pType != nullptr && getTypeCategory( pType ) == TypeCategory_Enum;
        }
    }  // namespace

    // Pushes this registration onto the head of a lock-free list. When compare_exchange_weak
    // fails, it reloads pNext with the current head, so the retry links to whatever was pushed
    // meanwhile.
    ReflectionRegistration::ReflectionRegistration( const ReflectionType* pRegisteredType )
        : pType( pRegisteredType ), pNext( s_pFirstRegistration.load( std::memory_order_relaxed ) )
    {
        while( !s_pFirstRegistration.compare_exchange_weak( pNext, this, std::memory_order_release,
                                                            std::memory_order_relaxed ) )
        {
        }
        // Once the indexes exist the record is still linked, but it is not added to any index
        // until registerReflectionTypeTable causes a rebuild.
        if( s_indexesBuilt.load( std::memory_order_acquire ) )
        {
            traceError( "[dataschema] Reflection type '%s' was registered after the first lookup and is not found\n",
                        pRegisteredType != nullptr ? pRegisteredType->pFullName : "" );
        }
    }

    // Registering the same table pointer twice returns true without adding it again. A table that
    // arrives after the first lookup rebuilds both indexes so its types become findable.
    bool registerReflectionTypeTable( const ReflectionTypeTable* pTable )
    {
        if( pTable == nullptr )
        {
            return false;
        }
        for( uint64_t index = 0u; index < s_typeTableCount; ++index )
        {
            if( s_typeTables[ index ] == pTable )
            {
                return true;
            }
        }
        if( s_typeTableCount == MaximumTypeTableCount )
        {
            traceError( "[dataschema] No room for the reflection types of module '%s'\n", pTable->pModuleName );
            return false;
        }
        s_typeTables[ s_typeTableCount++ ] = pTable;
        if( s_indexesBuilt.load( std::memory_order_acquire ) )
        {
            rebuildIndexes();
        }
        return true;
    }

    // Scans only the bucket chosen by the key's top byte and returns the first entry with an equal
    // key, or nullptr. For example, key 0x3A12F00D scans bucket 0x3A.
    const ReflectionType* ReflectionTypeIndex::find( const ReflectionTypeIndex* pIndex, uint32_t key )
    {
        const ReflectionTypeIndexBucket& bucket = pIndex->pBuckets[ key >> 24u ];
        for( uint64_t index = bucket.firstEntry; index < bucket.endEntry; ++index )
        {
            if( pIndex->pEntries[ index ].key == key )
            {
                return pIndex->pEntries[ index ].pType;
            }
        }
        return nullptr;
    }

    const ReflectionTypeIndex* getReflectionNameIndex()
    {
        return &getStorage().nameIndex;
    }

    const ReflectionTypeIndex* getReflectionSignatureIndex()
    {
        return &getStorage().signatureIndex;
    }

    const ReflectionType* findReflectionTypeByName( const char* pFullName )
    {
        if( pFullName == nullptr )
        {
            return nullptr;
        }
        // A null name was already turned away above, so the CRC is always taken of a real string.
        const ReflectionType* pType =
            ReflectionTypeIndex::find( getReflectionNameIndex(), computeStringCrc32( pFullName ) );
        // Two names may share a CRC: only the same name answers.
        return pType != nullptr && isStringEqual( pType->pFullName, pFullName ) ? pType : nullptr;
    }

    // Unlike the name lookup, there is no second comparison here: when several records share a
    // signature CRC, the one that sorts first answers.
    const ReflectionType* findReflectionTypeByHash( uint32_t signatureCrc )
    {
        return ReflectionTypeIndex::find( getReflectionSignatureIndex(), signatureCrc );
    }

    const ReflectionMember* findReflectionMember( const ReflectionType* pType, const char* pName )
    {
        if( pType == nullptr || pType->pMembers == nullptr )
        {
            return nullptr;
        }
        const uint32_t count = uint32_t( pType->memberCount );
        for( uint32_t index = 0u; index < count; ++index )
        {
            if( isStringEqual( pType->pMembers[ index ].pName, pName ) )
            {
                return &pType->pMembers[ index ];
            }
        }
        return nullptr;
    }

    // Returns the first value whose name matches; *pValue is left untouched when nothing matches
    // or the type is not an enum.
    bool findEnumValueByName( int64_t* pValue, const ReflectionType* pType, const char* pName )
    {
        if( !isEnum( pType ) )
        {
            return false;
        }
        for( uint64_t index = 0u; index < pType->enumValueCount; ++index )
        {
            if( isStringEqual( pType->pEnumValues[ index ].pName, pName ) )
            {
                *pValue = pType->pEnumValues[ index ].value;
                return true;
            }
        }
        return false;
    }

    // When several names share one value, as aliases do, the first one in declaration order is
    // returned.
    const char* getEnumValueName( const ReflectionType* pType, int64_t value )
    {
        if( !isEnum( pType ) || pType->pEnumValues == nullptr )
        {
            return nullptr;
        }
        for( uint64_t index = 0u; index < pType->enumValueCount; ++index )
        {
            if( pType->pEnumValues[ index ].value == value )
            {
                return pType->pEnumValues[ index ].pName;
            }
        }
        return nullptr;
    }

    const char* getEnumValueNameByTypeName( const char* pTypeName, int64_t value )
    {
        return getEnumValueName( findReflectionTypeByName( pTypeName ), value );
    }

    // Walks from the type through its base types and returns the first non-zero fourcc. It returns
    // 0 if none is found, including when the 64-step bound is reached.
    uint32_t getResourceTypeFourcc( const ReflectionType* pType )
    {
        for( uint32_t step = 0u; pType != nullptr && step < MaximumBaseChainLength; ++step )
        {
            if( pType->resourceTypeFourcc != 0u )
            {
                return pType->resourceTypeFourcc;
            }
            pType = pType->pBaseType;
        }
        return 0u;
    }

    // Any category at or above TypeCategoryCount yields nullptr rather than reading past the
    // array.
    const char* getTypeCategoryName( uint32_t category )
    {
        return category < TypeCategoryCount ? s_typeCategoryNames[ category ] : nullptr;
    }

    const char* getDataSchemaContentTypeName( uint32_t contentType )
    {
        switch( contentType )
        {
        case DataSchemaContentType_RgbColor:
            return "DataSchemaContentType_RgbColor";
        case DataSchemaContentType_HdrRgbColor:
            return "DataSchemaContentType_HdrRgbColor";
        default:
            // Any value other than the two colour kinds maps to the invalid name.
            return "DataSchemaContentType_Invalid";
        }
    }

    // Calling this forces the index build if no lookup has happened yet.
    ReflectionIndexStatistics getReflectionIndexStatistics()
    {
        const ReflectionIndexStorage& storage = getStorage();
        return ReflectionIndexStatistics{ storage.typeCount, storage.duplicateNameCount,
                                          storage.duplicateSignatureCount };
    }

    // Visits records in name-index order, which is ascending name CRC and then address, not
    // alphabetical order.
    void forEachReflectionType( void ( *pFunction )( const ReflectionType* pType, void* pContext ), void* pContext )
    {
        const ReflectionIndexStorage& storage = getStorage();
        for( uint64_t index = 0u; index < storage.typeCount; ++index )
        {
            pFunction( storage.nameEntries[ index ].pType, pContext );
        }
    }
}  // namespace quor
