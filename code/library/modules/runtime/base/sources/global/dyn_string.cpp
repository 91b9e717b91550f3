/*
 * DynString keeps pData null and length 0 until text arrives, and the getters then answer a static
 * empty text. Every block comes from pAllocator under the name "DynString" and goes back to that
 * same allocator. A string with no allocator can hold only empty text. Copies take over the
 * source's allocator and get an exact-size block of their own.
 */
#include "base/sources/global/dyn_string.h"

#include "base/sources/global/string_utilities.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // Returned by the getters while the length is 0, so callers get a terminated text even
        // when pData is null.
        const char s_emptyText[ 1 ] = { '\0' };
        const char* const DynStringName = "DynString";
    }

    DynString::DynString()
        : pAllocator( nullptr )
        , pData( nullptr )
        , length( 0u )
        , capacity( 0u )
    {
    }

    DynString::DynString( MemoryAllocator* pStringAllocator )
        : DynString()
    {
        pAllocator = pStringAllocator;
    }

    DynString::DynString( const DynString& other )
        : DynString()
    {
        copyFrom( other );
    }

    DynString& DynString::operator=( const DynString& other )
    {
        // Without this check, freeBlock would release the source's block before copyFrom reads it.
        if( this != &other )
        {
            freeBlock();
            copyFrom( other );
        }
        return *this;
    }

    DynString::~DynString()
    {
        freeBlock();
    }

    // The allocator is reset too, so assign and copyFrom each start from a fully empty string.
    void DynString::freeBlock()
    {
        if( pAllocator != nullptr && pData != nullptr )
        {
            pAllocator->free( pData, 0u );
        }
        pAllocator = nullptr;
        pData = nullptr;
        length = 0u;
        capacity = 0u;
    }

    void DynString::copyFrom( const DynString& other )
    {
        pAllocator = other.pAllocator;
        // An empty source, a missing allocator or a failed allocation (below) all leave an empty
        // string that keeps the source's allocator; the copy reports no error.
        if( other.length == 0u || pAllocator == nullptr )
        {
            return;
        }
        char* pCopy = static_cast< char* >( pAllocator->allocate( other.length + 1u, 1u, 0u, DynStringName ) );
        if( pCopy == nullptr )
        {
            return;
        }
        memcpy( pCopy, other.pData, other.length );
        pCopy[ other.length ] = '\0';
        pData = pCopy;
        length = other.length;
        capacity = other.length + 1u;
    }

    bool DynString::append( const char* pText )
    {
        return appendRange( makeStringRange( pText ) );
    }

    bool DynString::appendRange( StringRange range )
    {
        // Null or reversed ranges count as empty, and appending nothing succeeds even with no
        // allocator.
        const uint64_t count = range.pBegin != nullptr && range.pEnd > range.pBegin ? range.getLength() : 0u;
        if( count == 0u )
        {
            return true;
        }
        // Example: with length 5 and capacity 6, appending 3 characters needs 9 bytes, which is
        // more than 6, so a new block of exactly 9 bytes is allocated.
        if( length + count + 1u > capacity )
        {
            const uint64_t newCapacity = length + count + 1u;
            char* pBlock = pAllocator != nullptr
                               ? static_cast< char* >( pAllocator->allocate( newCapacity, 1u, 0u, DynStringName ) )
                               : nullptr;
            // The old block has not been touched yet, so a failed growth leaves the string
            // unchanged.
            if( pBlock == nullptr )
            {
                return false;
            }
            if( length != 0u )
            {
                memcpy( pBlock, pData, length );
            }
            // The range may lie in the old block (appending a piece of itself): copy it before that block goes.
            memcpy( pBlock + length, range.pBegin, count );
            if( pData != nullptr )
            {
                pAllocator->free( pData, 0u );
            }
            pData = pBlock;
            capacity = newCapacity;
        }
        else
        {
            // memmove rather than memcpy, because the range may be a piece of this string's own
            // block.
            memmove( pData + length, range.pBegin, count );
        }
        length += count;
        pData[ length ] = '\0';
        return true;
    }

    const char* DynString::getText() const
    {
        return length != 0u ? pData : s_emptyText;
    }

    StringRange DynString::getRange() const
    {
        return length != 0u ? StringRange{ pData, pData + length } : StringRange{ s_emptyText, s_emptyText };
    }

    const char* DynString::getEnd() const
    {
        return length != 0u ? pData + length : s_emptyText;
    }

    void DynString::trim()
    {
        if( length == 0u )
        {
            return;
        }
        // Example: "  ab \n" gives start 2 and end 4, so the string becomes "ab". An all-blank
        // text gives length 0 and keeps its block.
        uint64_t start = 0u;
        while( start < length && isBlankCharacter( pData[ start ] ) )
        {
            ++start;
        }
        uint64_t end = length;
        while( end > start && isBlankCharacter( pData[ end - 1u ] ) )
        {
            --end;
        }
        length = end - start;
        memmove( pData, pData + start, length );
        pData[ length ] = '\0';
    }

    bool DynString::assign( MemoryAllocator* pStringAllocator, const char* pText )
    {
        // The old block is freed through the old allocator before the new allocator takes its
        // place.
        freeBlock();
        pAllocator = pStringAllocator;
        const uint64_t textLength = getStringLength( pText );
        if( textLength == 0u )
        {
            return true;
        }
        char* pBlock = pAllocator != nullptr
                           ? static_cast< char* >( pAllocator->allocate( textLength + 1u, 1u, 0u, DynStringName ) )
                           : nullptr;
        if( pBlock == nullptr )
        {
            return false;
        }
        // The copy includes the terminator, hence textLength + 1 bytes.
        memcpy( pBlock, pText, textLength + 1u );
        pData = pBlock;
        length = textLength;
        capacity = textLength + 1u;
        return true;
    }

    bool DynString::set( const char* pText )
    {
        const uint64_t textLength = getStringLength( pText );
        if( textLength == 0u )
        {
            // An empty text keeps the block and its capacity and only terminates it.
            length = 0u;
            if( pData != nullptr )
            {
                pData[ 0 ] = '\0';
            }
            return true;
        }
        if( capacity < textLength + 1u )
        {
            // Only a text longer than the block can hold gets here. A piece of this string always
            // fits, so this free never releases the text being copied. The block is freed before
            // the new one is allocated, so a failure leaves the string empty.
            if( pAllocator != nullptr && pData != nullptr )
            {
                pAllocator->free( pData, 0u );
            }
            pData = nullptr;
            length = 0u;
            capacity = 0u;
            char* pBlock = pAllocator != nullptr
                               ? static_cast< char* >( pAllocator->allocate( textLength + 1u, 1u, 0u, DynStringName ) )
                               : nullptr;
            if( pBlock == nullptr )
            {
                return false;
            }
            pData = pBlock;
            capacity = textLength + 1u;
        }
        // The text may be a piece of this string itself.
        memmove( pData, pText, textLength + 1u );
        length = textLength;
        return true;
    }
}
