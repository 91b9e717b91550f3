#pragma once

#include "protocol/sources/global/protocol_message_description.h"

#include <cstdint>
#include <cstring>
#include <iterator>

// Loads and stores of one scalar element of a record, shared by the bit-stream codec and the JSON form. Every element
// is accessed with exactly the size of its cppType (an enum element: 4 bytes), whatever the member's declared width;
// members may sit at any offset, so the accesses go through memcpy.
namespace quor::protocol::detail
{
    inline uint64_t getValueSize( ProtocolMessageFieldCppType cppType )
    {
        const uint64_t size = cppType < std::size( CppTypeValueSizes ) ? CppTypeValueSizes[ cppType ] : 0u;
        if( size == 0u )
        {
            endProcessOnBrokenDescription();
        }
        return size;
    }

    // The value of an element of size 1, 2, 4 or 8 bytes, zero-extended.
    inline uint64_t loadUnsignedOfSize( const uint8_t* pElement, uint64_t size )
    {
        switch( size )
        {
        case 1u:
            return pElement[ 0 ];
        case 2u:
        {
            uint16_t value;
            memcpy( &value, pElement, sizeof( value ) );
            return value;
        }
        case 4u:
        {
            uint32_t value;
            memcpy( &value, pElement, sizeof( value ) );
            return value;
        }
        default:
        {
            uint64_t value;
            memcpy( &value, pElement, sizeof( value ) );
            return value;
        }
        }
    }

    inline uint64_t loadUnsigned( const uint8_t* pElement, ProtocolMessageFieldCppType cppType )
    {
        return loadUnsignedOfSize( pElement, getValueSize( cppType ) );
    }

    // Sign-extended from the element's width.
    inline int64_t loadSignedOfSize( const uint8_t* pElement, uint64_t size )
    {
        const uint32_t unusedBits = uint32_t( 64u - 8u * size );
        return int64_t( loadUnsignedOfSize( pElement, size ) << unusedBits ) >> unusedBits;
    }

    inline int64_t loadSigned( const uint8_t* pElement, ProtocolMessageFieldCppType cppType )
    {
        return loadSignedOfSize( pElement, getValueSize( cppType ) );
    }

    // The low bytes of the value, as many as the element has (1, 2, 4 or 8).
    inline void storeValueOfSize( uint8_t* pElement, uint64_t size, uint64_t value )
    {
        switch( size )
        {
        case 1u:
            pElement[ 0 ] = uint8_t( value );
            return;
        case 2u:
        {
            const uint16_t narrow = uint16_t( value );
            memcpy( pElement, &narrow, sizeof( narrow ) );
            return;
        }
        case 4u:
        {
            const uint32_t narrow = uint32_t( value );
            memcpy( pElement, &narrow, sizeof( narrow ) );
            return;
        }
        default:
            memcpy( pElement, &value, sizeof( value ) );
            return;
        }
    }

    inline void storeValue( uint8_t* pElement, ProtocolMessageFieldCppType cppType, uint64_t value )
    {
        storeValueOfSize( pElement, getValueSize( cppType ), value );
    }

    // The nested description of a Message or Enum field; one without it is a broken program.
    inline const ProtocolMessageTypeDescription* getNestedDescription( const ProtocolMessageFieldDescription& field )
    {
        if( field.pTypeDescription == nullptr )
        {
            endProcessOnBrokenDescription();
        }
        return field.pTypeDescription;
    }

    // Texts are single arrays: a repeated text has no layout that writer and reader could agree on.
    inline void requireSingleText( const ProtocolMessageFieldDescription& field )
    {
        if( field.repetition == ProtocolMessageFieldRepetition_Repeated )
        {
            endProcessOnBrokenDescription();
        }
    }

    // The characters of a text element that leave the record: up to the terminator, at most capacity - 1 of them.
    inline uint64_t getBoundedTextLength( const uint8_t* pText, uint64_t capacity )
    {
        const uint64_t limit = capacity != 0u ? capacity - 1u : 0u;
        uint64_t length = 0u;
        while( length < limit && pText[ length ] != 0u )
        {
            ++length;
        }
        return length;
    }
}
