#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace quor::fuzz
{
    // The input as a zero-terminated text in a block of exactly its size plus the terminator, so that a read past
    // the terminator is reported.
    inline std::vector< char > makeText( const uint8_t* pData, size_t size )
    {
        std::vector< char > text( size + 1u );
        if( size != 0u )
        {
            memcpy( text.data(), pData, size );
        }
        text[ size ] = '\0';
        return text;
    }

    // Splits the input at zero bytes into texts (the last one need not end with a zero byte).
    inline std::vector< std::vector< char > > splitTexts( const uint8_t* pData, size_t size, size_t maximumCount )
    {
        std::vector< std::vector< char > > texts;
        size_t start = 0u;
        for( size_t index = 0u; index <= size && texts.size() < maximumCount; ++index )
        {
            if( index == size || pData[ index ] == 0u )
            {
                texts.push_back( makeText( pData + start, index - start ) );
                start = index + 1u;
            }
        }
        return texts;
    }
}  // namespace quor::fuzz
