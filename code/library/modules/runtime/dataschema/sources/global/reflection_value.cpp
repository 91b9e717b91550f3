/*
 * Deep-copies and releases values described by reflection types, with one visitor for each walk
 * dispatched through visitReflectionType. CloneVisitor copies the source's bytes into a
 * destination. It allocates that destination zeroed when the caller passes none, gives every owned
 * text, pointee and dynamic-array block its own allocation, and recurses through ds::cloneValue
 * for nested values. ReleaseVisitor walks the same shapes, frees each owned allocation and nulls
 * its field, but leaves the value's own memory in place. createValueClone pairs the two: when a
 * copy fails, it releases it from its zeroed root, because the clone stores each block it
 * allocated before it reports the failure.
 */
#include "dataschema/sources/global/reflection_value.h"

#include "base/sources/global/debug_system.h"
#include "base/sources/global/string_utilities.h"
#include "base/sources/global/trace.h"
#include "dataschema/sources/global/reflection_access.h"
#include "dataschema/sources/global/reflection_builders.h"
#include "dataschema/sources/global/reflection_visitor.h"

#include <cstdlib>
#include <cstring>

namespace quor
{
    namespace
    {
        // Names passed to the allocator with each allocation: one for root blocks, one for copied
        // texts and one for dynamic-array blocks.
        const char s_valueAllocationName[] = "ds::Value";
        const char s_stringAllocationName[] = "ds::String";
        const char s_arrayAllocationName[] = "ds::DynArray";

        uint8_t* bytesOf( void* pValue )
        {
            return static_cast< uint8_t* >( pValue );
        }

        const uint8_t* bytesOf( const void* pValue )
        {
            return static_cast< const uint8_t* >( pValue );
        }

        // Hands cloneValue a slot that is already filled, so no root block is allocated and the
        // copy is written into the bytes at pDestination. The local pTarget keeps cloneValue from
        // rewriting the caller's pointer.
        bool cloneInPlace( MemoryAllocator* pAllocator, void* pDestination, const ReflectionType* pType,
                           const void* pSource )
        {
            void* pTarget = pDestination;
            return ds::cloneValue( pAllocator, &pTarget, pType, pSource );
        }

        // Elements lie pElement->size bytes apart. Plain-copyable elements go in one memcpy of
        // count * size bytes; for example, three 2-byte elements copy 6 bytes. Other elements are
        // cloned one by one at index * size and stop at the first failure, leaving the blocks of
        // earlier elements in the destination for a later release.
        bool cloneElements( MemoryAllocator* pAllocator, uint8_t* pDestination, const ReflectionType* pElement,
                            const uint8_t* pSource, uint64_t count )
        {
            if( isPlainCopyableType( pElement ) )
            {
                // A zero count or element size copies nothing, so the pointers are not touched in
                // that case.
                if( count != 0u && pElement->size != 0u )
                {
                    memcpy( pDestination, pSource, count * pElement->size );
                }
                return true;
            }
            for( uint64_t index = 0u; index < count; ++index )
            {
                const uint64_t offset = index * pElement->size;
                if( !cloneInPlace( pAllocator, pDestination + offset, pElement, pSource + offset ) )
                {
                    return false;
                }
            }
            return true;
        }

        // The base part is cloned first into the same start of the destination, read from the same
        // start of the source. Each member is then cloned at its own offset. A failure in the base
        // or any member ends the walk, and what was copied so far stays in place.
        bool cloneStructMembers( MemoryAllocator* pAllocator, uint8_t* pDestination, const ReflectionType* pType,
                                 const uint8_t* pSource )
        {
            // A null base type after skipping aliases means the struct has no base part.
            const ReflectionType* pBase = skipReflectionAliases( pType->pBaseType );
            if( pBase != nullptr && !cloneInPlace( pAllocator, pDestination, pBase, pSource ) )
            {
                return false;
            }
            for( uint64_t index = 0u; index < pType->memberCount; ++index )
            {
                const ReflectionMember& member = pType->pMembers[ index ];
                if( !cloneInPlace( pAllocator, pDestination + member.offset, member.pType, pSource + member.offset ) )
                {
                    return false;
                }
            }
            return true;
        }

        // Copies one value: texts, pointees and array blocks are allocated anew. The destination is allocated
        // (zeroed) when the caller passes none, except for values that cannot be copied at all.
        struct CloneVisitor
        {
            // Provides the root block when one is needed and every text, pointee and array block
            // of the copy.
            MemoryAllocator* pAllocator;
            // Slot holding the destination; getDestination fills it on first use when it is null.
            void** ppDestination;
            // Start of the source value's bytes, laid out as pType describes.
            const uint8_t* pFrom;

            // Allocates the zeroed root only when the slot is empty, so a clone into an existing
            // slot reuses it. Zeroing means every owned pointer starts null, so a release after a
            // partial copy frees only what was set. The result is null when the allocation fails.
            uint8_t* getDestination( const ReflectionType* pType )
            {
                if( *ppDestination == nullptr )
                {
                    *ppDestination = pAllocator->allocate( pType->size, pType->alignment, AllocationFlag_Zero,
                                                           s_valueAllocationName );
                }
                return bytesOf( *ppDestination );
            }

            // Both kinds fail before getDestination, so nothing is allocated for them.
            bool visitNothing( const ReflectionType* ) { return false; }
            bool visitAssociativeArray( const ReflectionType* ) { return false; }
            // An alias allocates nothing itself: the same slot and source go to its base type.
            bool visitAlias( const ReflectionType* pType )
            {
                return ds::cloneValue( pAllocator, ppDestination, pType->pBaseType, pFrom );
            }

            // Bool, Integer, Float, Character, Guid, Enum and the vector and matrix kinds are plain bytes.
            bool visitPlain( const ReflectionType* pType )
            {
                uint8_t* pDestination = getDestination( pType );
                if( pDestination == nullptr )
                {
                    return false;
                }
                if( pType->size != 0u )
                {
                    memcpy( pDestination, pFrom, pType->size );
                }
                return true;
            }

            // The field holds a text pointer. The text is copied with its terminator, so "abc"
            // takes 4 bytes. A null text returns true and leaves the destination field as it is,
            // which is null in a freshly zeroed root.
            bool visitString( const ReflectionType* pType )
            {
                uint8_t* pDestination = getDestination( pType );
                if( pDestination == nullptr )
                {
                    return false;
                }
                const char* pText;
                memcpy( &pText, pFrom, sizeof( pText ) );
                if( pText == nullptr )
                {
                    return true;
                }
                const uint64_t size = getStringLength( pText ) + 1u;
                char* pCopy = static_cast< char* >( pAllocator->allocate( size, 1u, 0u, s_stringAllocationName ) );
                if( pCopy == nullptr )
                {
                    return false;
                }
                memcpy( pCopy, pText, size );
                memcpy( pDestination, &pCopy, sizeof( pCopy ) );
                return true;
            }

            // The pointee is copied into a block of its own by cloning from an empty slot, so the
            // copy never shares the source's pointee. A null pointee leaves the field untouched.
            bool visitPointer( const ReflectionType* pType )
            {
                uint8_t* pDestination = getDestination( pType );
                if( pDestination == nullptr )
                {
                    return false;
                }
                const void* pPointee;
                memcpy( &pPointee, pFrom, sizeof( pPointee ) );
                if( pPointee == nullptr )
                {
                    return true;
                }
                void* pBlock = nullptr;
                const bool copied = ds::cloneValue( pAllocator, &pBlock, pType->pBaseType, pPointee );
                // Stored even after a failure, so that a release finds everything that was allocated.
                if( pBlock != nullptr )
                {
                    memcpy( pDestination, &pBlock, sizeof( pBlock ) );
                }
                return copied;
            }

            // Plain-copyable structs are copied byte for byte. Any other struct is copied part by
            // part, so that its owned fields get their own allocations.
            bool visitStruct( const ReflectionType* pType )
            {
                if( isPlainCopyableType( pType ) )
                {
                    return visitPlain( pType );
                }
                uint8_t* pDestination = getDestination( pType );
                return pDestination != nullptr && cloneStructMembers( pAllocator, pDestination, pType, pFrom );
            }

            // A header with count 2 and 8-byte elements gets a zeroed 16-byte block aligned for
            // the element. A count of 0 stores a null block. The new header is stored before the
            // elements are cloned, so a release after a failing element still finds the block. The
            // zeroing leaves the elements that were not reached empty.
            bool visitDynamicArray( const ReflectionType* pType )
            {
                uint8_t* pDestination = getDestination( pType );
                const ReflectionType* pElement = pType->pBaseType;
                if( pDestination == nullptr || pElement == nullptr )
                {
                    return false;
                }
                ds::DynamicArrayHeader source;
                memcpy( &source, pFrom, sizeof( source ) );
                ds::DynamicArrayHeader copy{ nullptr, source.count };
                if( source.count != 0u )
                {
                    copy.pData = pAllocator->allocate( uint64_t( source.count ) * pElement->size, pElement->alignment,
                                                       AllocationFlag_Zero, s_arrayAllocationName );
                    if( copy.pData == nullptr )
                    {
                        return false;
                    }
                }
                memcpy( pDestination, &copy, sizeof( copy ) );
                return source.count == 0u || cloneElements( pAllocator, bytesOf( copy.pData ), pElement,
                                                            bytesOf( source.pData ), source.count );
            }

            // A static array's elements live inside the value, so they are cloned straight into
            // the destination bytes. The element count comes from getStaticArrayElementCount.
            bool visitStaticArray( const ReflectionType* pType )
            {
                uint8_t* pDestination = getDestination( pType );
                if( pDestination == nullptr || pType->pBaseType == nullptr )
                {
                    return false;
                }
                return cloneElements( pAllocator, pDestination, pType->pBaseType, pFrom,
                                      getStaticArrayElementCount( pType ) );
            }
        };

        // Frees what a value owns and clears the owning fields; the value's own memory stays.
        struct ReleaseVisitor
        {
            // The allocator that gets back every block the value owns.
            MemoryAllocator* pAllocator;
            // Start of the value whose owned fields are freed and cleared.
            uint8_t* pBytes;

            // Nothing is owned in either case, so there is nothing to free.
            void visitNothing( const ReflectionType* ) {}
            void visitPlain( const ReflectionType* ) {}
            void visitAlias( const ReflectionType* pType )
            {
                ds::releaseValueContents( pAllocator, pType->pBaseType, pBytes );
            }

            // Frees the text and writes null back into the field, so a second release of the same
            // value does nothing.
            void visitString( const ReflectionType* )
            {
                char* pText;
                memcpy( &pText, pBytes, sizeof( pText ) );
                if( pText != nullptr )
                {
                    pAllocator->free( pText, 0u );
                    pText = nullptr;
                    memcpy( pBytes, &pText, sizeof( pText ) );
                }
            }

            // The pointee's own contents are released before its block, because they can only be
            // reached through it. This step is skipped for a plain-copyable base type, which owns
            // nothing. The field is cleared afterwards.
            void visitPointer( const ReflectionType* pType )
            {
                void* pPointee;
                memcpy( &pPointee, pBytes, sizeof( pPointee ) );
                if( pPointee != nullptr )
                {
                    if( pType->pBaseType != nullptr && !isPlainCopyableType( pType->pBaseType ) )
                    {
                        ds::releaseValueContents( pAllocator, pType->pBaseType, pPointee );
                    }
                    pAllocator->free( pPointee, 0u );
                    pPointee = nullptr;
                    memcpy( pBytes, &pPointee, sizeof( pPointee ) );
                }
            }

            // Plain-copyable parts own nothing and are skipped. The base part, taken with its
            // aliases skipped, is released first, and then each member at its offset.
            void visitStruct( const ReflectionType* pType )
            {
                if( isPlainCopyableType( pType ) )
                {
                    return;
                }
                const ReflectionType* pBase = skipReflectionAliases( pType->pBaseType );
                if( pBase != nullptr && !isPlainCopyableType( pBase ) )
                {
                    ds::releaseValueContents( pAllocator, pBase, pBytes );
                }
                for( uint64_t index = 0u; index < pType->memberCount; ++index )
                {
                    const ReflectionMember& member = pType->pMembers[ index ];
                    if( !isPlainCopyableType( member.pType ) )
                    {
                        ds::releaseValueContents( pAllocator, member.pType, pBytes + member.offset );
                    }
                }
            }

            // Element contents are released first, while the block is still readable. Elements of
            // a plain-copyable type are not visited. The header is zeroed at the end, so both
            // count and pointer read as empty afterwards.
            void visitDynamicArray( const ReflectionType* pType )
            {
                ds::DynamicArrayHeader header;
                memcpy( &header, pBytes, sizeof( header ) );
                const ReflectionType* pElement = pType->pBaseType;
                if( pElement != nullptr && !isPlainCopyableType( pElement ) && header.pData != nullptr )
                {
                    for( uint64_t index = 0u; index < header.count; ++index )
                    {
                        ds::releaseValueContents( pAllocator, pElement,
                                                  bytesOf( header.pData ) + index * pElement->size );
                    }
                }
                // A block of no elements (a JSON reader asks for one) is freed as well.
                if( header.pData != nullptr )
                {
                    pAllocator->free( header.pData, 0u );
                }
                header = ds::DynamicArrayHeader{};
                memcpy( pBytes, &header, sizeof( header ) );
            }

            // Elements are released in place. No block is freed, because the elements are part of
            // the value's own memory.
            void visitStaticArray( const ReflectionType* pType )
            {
                const ReflectionType* pElement = pType->pBaseType;
                if( pElement == nullptr || isPlainCopyableType( pElement ) )
                {
                    return;
                }
                const uint64_t count = getStaticArrayElementCount( pType );
                for( uint64_t index = 0u; index < count; ++index )
                {
                    ds::releaseValueContents( pAllocator, pElement, pBytes + index * pElement->size );
                }
            }

            // No type of this system has the category: meeting one is a programming error.
            [[noreturn]] void visitAssociativeArray( const ReflectionType* )
            {
                endProcess( "[dataschema] Associative arrays cannot be released, ending the process\n" );
            }
        };
    }  // namespace

    // Any null argument returns false before anything is allocated. Otherwise the result is the
    // visitor's answer for the type's category.
    bool ds::cloneValue( MemoryAllocator* pAllocator, void** ppDestination, const ReflectionType* pType,
                         const void* pSource )
    {
        if( pAllocator == nullptr || ppDestination == nullptr || pType == nullptr || pSource == nullptr )
        {
            return false;
        }
        CloneVisitor visitor = { pAllocator, ppDestination, bytesOf( pSource ) };
        return visitReflectionType( visitor, pType );
    }

    // A null source is answered here. A null allocator or type makes cloneValue fail with pCopy
    // still null, and releaseValue then returns at once.
    void* ds::createValueClone( MemoryAllocator* pAllocator, const ReflectionType* pType, const void* pSource )
    {
        if( pSource == nullptr )
        {
            return nullptr;
        }
        void* pCopy = nullptr;
        if( cloneValue( pAllocator, &pCopy, pType, pSource ) )
        {
            return pCopy;
        }
        // The root was zeroed: releasing it frees exactly what the failed copy allocated.
        releaseValue( pAllocator, pType, pCopy );
        return nullptr;
    }

    // A null value does nothing. The contents go first, because they can only be reached through
    // the block that is freed after them.
    void ds::releaseValue( MemoryAllocator* pAllocator, const ReflectionType* pType, void* pValue )
    {
        if( pValue == nullptr )
        {
            return;
        }
        releaseValueContents( pAllocator, pType, pValue );
        pAllocator->free( pValue, 0u );
    }

    // Any null argument does nothing, so it is harmless to release a value that was never filled.
    void ds::releaseValueContents( MemoryAllocator* pAllocator, const ReflectionType* pType, void* pValue )
    {
        if( pAllocator == nullptr || pType == nullptr || pValue == nullptr )
        {
            return;
        }
        ReleaseVisitor visitor = { pAllocator, bytesOf( pValue ) };
        visitReflectionType( visitor, pType );
    }
}  // namespace quor
