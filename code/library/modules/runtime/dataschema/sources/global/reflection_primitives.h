/*
 * Defines one compile-time reflection record for each built-in scalar, string, character, void and
 * math type, giving each a name, category, byte size, alignment and flag bits, and collects
 * pointers to all of them in a single table. Every record except string carries the plain-copyable
 * bit, and the signed integers also carry the signed bit. The static_asserts at the end tie the
 * recorded math sizes and alignments to the real types from math_types.h, so a layout change there
 * stops compilation instead of leaving records that misdescribe memory.
 */
#pragma once

#include "dataschema/sources/global/reflection_builders.h"
#include "math/sources/global/math_types.h"

#include <cstdint>

// The primitive types: no base type, no members; the signature is the CRC-32 of the name and a line feed.

namespace quor
{
    namespace reflectiondetail
    {
        // Unsigned integers, floats, bool, char, void and all the math types use this set; string
        // is the only record given no flag bits at all.
        constexpr uint32_t PlainBits = ReflectionTypeFlag_PlainCopyable;
        // The printer's printInteger branches on isSignedType, so the same byte 0xFF prints as -1
        // through sint8 and as 255 through uint8.
        constexpr uint32_t SignedPlainBits = ReflectionTypeFlag_PlainCopyable | ReflectionTypeFlag_Signed;
    }

    // One byte; the printer loads it as uint8_t and prints any nonzero value as "true".
    inline constexpr ReflectionType ReflectionType_bool =
        makePrimitiveReflectionType( "bool", TypeCategory_Bool, 1u, 1u, reflectiondetail::PlainBits );
    inline constexpr ReflectionType ReflectionType_uint8 =
        makePrimitiveReflectionType( "uint8", TypeCategory_Integer, 1u, 1u, reflectiondetail::PlainBits );
    inline constexpr ReflectionType ReflectionType_sint8 =
        makePrimitiveReflectionType( "sint8", TypeCategory_Integer, 1u, 1u, reflectiondetail::SignedPlainBits );
    inline constexpr ReflectionType ReflectionType_uint16 =
        makePrimitiveReflectionType( "uint16", TypeCategory_Integer, 2u, 2u, reflectiondetail::PlainBits );
    inline constexpr ReflectionType ReflectionType_sint16 =
        makePrimitiveReflectionType( "sint16", TypeCategory_Integer, 2u, 2u, reflectiondetail::SignedPlainBits );
    inline constexpr ReflectionType ReflectionType_uint32 =
        makePrimitiveReflectionType( "uint32", TypeCategory_Integer, 4u, 4u, reflectiondetail::PlainBits );
    inline constexpr ReflectionType ReflectionType_sint32 =
        makePrimitiveReflectionType( "sint32", TypeCategory_Integer, 4u, 4u, reflectiondetail::SignedPlainBits );
    inline constexpr ReflectionType ReflectionType_uint64 =
        makePrimitiveReflectionType( "uint64", TypeCategory_Integer, 8u, 8u, reflectiondetail::PlainBits );
    inline constexpr ReflectionType ReflectionType_sint64 =
        makePrimitiveReflectionType( "sint64", TypeCategory_Integer, 8u, 8u, reflectiondetail::SignedPlainBits );
    // uint and int repeat the 4-byte layout of uint32 and sint32 but stay separate records under
    // their own names.
    inline constexpr ReflectionType ReflectionType_uint =
        makePrimitiveReflectionType( "uint", TypeCategory_Integer, 4u, 4u, reflectiondetail::PlainBits );
    inline constexpr ReflectionType ReflectionType_int =
        makePrimitiveReflectionType( "int", TypeCategory_Integer, 4u, 4u, reflectiondetail::SignedPlainBits );
    // float and float32 likewise share one layout; 4 and 8 are the only float sizes the printer
    // formats.
    inline constexpr ReflectionType ReflectionType_float =
        makePrimitiveReflectionType( "float", TypeCategory_Float, 4u, 4u, reflectiondetail::PlainBits );
    inline constexpr ReflectionType ReflectionType_float32 =
        makePrimitiveReflectionType( "float32", TypeCategory_Float, 4u, 4u, reflectiondetail::PlainBits );
    inline constexpr ReflectionType ReflectionType_float64 =
        makePrimitiveReflectionType( "float64", TypeCategory_Float, 8u, 8u, reflectiondetail::PlainBits );
    // The 8 bytes hold a pointer: the printer loads a const char* from the value and prints the
    // text it points to with %s.
    inline constexpr ReflectionType ReflectionType_string =
        makePrimitiveReflectionType( "string", TypeCategory_String, 8u, 8u, 0u );
    inline constexpr ReflectionType ReflectionType_char =
        makePrimitiveReflectionType( "char", TypeCategory_Character, 1u, 1u, reflectiondetail::PlainBits );
    // Size 0 but alignment 1, so an alignment of zero never reaches code that rounds up by it; the
    // printer writes nothing for Void.
    inline constexpr ReflectionType ReflectionType_void =
        makePrimitiveReflectionType( "void", TypeCategory_Void, 0u, 1u, reflectiondetail::PlainBits );
    // The float tuples are packed 4-byte-aligned floats, 8, 12 and 16 bytes, matching the size
    // asserts below.
    inline constexpr ReflectionType ReflectionType_float2 =
        makePrimitiveReflectionType( "float2", TypeCategory_Float2, 8u, 4u, reflectiondetail::PlainBits );
    inline constexpr ReflectionType ReflectionType_float3 =
        makePrimitiveReflectionType( "float3", TypeCategory_Float3, 12u, 4u, reflectiondetail::PlainBits );
    inline constexpr ReflectionType ReflectionType_float4 =
        makePrimitiveReflectionType( "float4", TypeCategory_Float4, 16u, 4u, reflectiondetail::PlainBits );
    inline constexpr ReflectionType ReflectionType_Vector2 =
        makePrimitiveReflectionType( "Vector2", TypeCategory_Vector2, 8u, 4u, reflectiondetail::PlainBits );
    // Vector3 takes 16 bytes at 16-byte alignment, the same as Vector4, so an array of Vector3
    // steps 16 bytes per element, not 12.
    inline constexpr ReflectionType ReflectionType_Vector3 =
        makePrimitiveReflectionType( "Vector3", TypeCategory_Vector3, 16u, 16u, reflectiondetail::PlainBits );
    inline constexpr ReflectionType ReflectionType_Vector4 =
        makePrimitiveReflectionType( "Vector4", TypeCategory_Vector4, 16u, 16u, reflectiondetail::PlainBits );
    // Quaternion is 16 bytes like Vector4 but only 4-byte aligned, as the assert below requires.
    inline constexpr ReflectionType ReflectionType_Quaternion =
        makePrimitiveReflectionType( "Quaternion", TypeCategory_Quaternion, 16u, 4u, reflectiondetail::PlainBits );
    // Matrix43 and Matrix44 both occupy 64 bytes; the printer finds a float tuple for matrices but
    // prints nothing for them.
    inline constexpr ReflectionType ReflectionType_Matrix33 =
        makePrimitiveReflectionType( "Matrix33", TypeCategory_Matrix33, 48u, 16u, reflectiondetail::PlainBits );
    inline constexpr ReflectionType ReflectionType_Matrix43 =
        makePrimitiveReflectionType( "Matrix43", TypeCategory_Matrix43, 64u, 16u, reflectiondetail::PlainBits );
    inline constexpr ReflectionType ReflectionType_Matrix44 =
        makePrimitiveReflectionType( "Matrix44", TypeCategory_Matrix44, 64u, 16u, reflectiondetail::PlainBits );

    // The table of primitives, in declaration order.
    inline constexpr const ReflectionType* ReflectionPrimitiveTypes[] = {
        &ReflectionType_bool,     &ReflectionType_uint8,    &ReflectionType_sint8,    &ReflectionType_uint16,
        &ReflectionType_sint16,   &ReflectionType_uint32,   &ReflectionType_sint32,   &ReflectionType_uint64,
        &ReflectionType_sint64,   &ReflectionType_uint,     &ReflectionType_int,      &ReflectionType_float,
        &ReflectionType_float32,  &ReflectionType_float64,  &ReflectionType_string,   &ReflectionType_char,
        &ReflectionType_void,     &ReflectionType_float2,   &ReflectionType_float3,   &ReflectionType_float4,
        &ReflectionType_Vector2,  &ReflectionType_Vector3,  &ReflectionType_Vector4,  &ReflectionType_Quaternion,
        &ReflectionType_Matrix33, &ReflectionType_Matrix43, &ReflectionType_Matrix44,
    };

    // The math layouts the records describe.
    static_assert( sizeof( Vector2 ) == 8u && alignof( Vector2 ) == 4u );
    // Records and real types must agree, since the printer reads components at recorded offsets
    // and strides arrays by size and alignment.
    static_assert( sizeof( Vector3 ) == 16u && alignof( Vector3 ) == 16u );
    static_assert( sizeof( Vector4 ) == 16u && alignof( Vector4 ) == 16u );
    static_assert( sizeof( Quaternion ) == 16u && alignof( Quaternion ) == 4u );
    // Only sizes are checked for the matrices, not alignment.
    static_assert( sizeof( Matrix33 ) == 48u && sizeof( Matrix43 ) == 64u && sizeof( Matrix44 ) == 64u );
    // Only sizes are checked for the float tuples; their 4-byte alignment is not asserted.
    static_assert( sizeof( float2 ) == 8u && sizeof( float3 ) == 12u && sizeof( float4 ) == 16u );
}
