#pragma once

#include "base/sources/global/format_string.h"
#include "math/sources/global/math_types.h"

namespace quor
{
    // Custom formatters ("%k") of the math types, six decimals per component.

    // Writes "(%f, %f, %f)" with x, y and z.
    void printVector3( WriteStream* pStream, const FormatSpecification* pSpec, const void* pValue );
    void formatVector3( WriteStream* pStream, const FormatSpecification* pSpec, const void* pValue );
    // "(%f, %f)".
    void formatVector2( WriteStream* pStream, const FormatSpecification* pSpec, const void* pValue );
    // "(%f, %f, %f, %f)" with x, y, z and w: vectors of four and quaternions.
    void formatFloat4( WriteStream* pStream, const FormatSpecification* pSpec, const void* pValue );
    // Matrices print transposed: each printed line is one column of the row-vector matrix, opened by a line feed
    // and closed by a parenthesis and a line feed.
    void formatMatrix33( WriteStream* pStream, const FormatSpecification* pSpec, const void* pValue );
    void formatMatrix43( WriteStream* pStream, const FormatSpecification* pSpec, const void* pValue );
    void formatMatrix44( WriteStream* pStream, const FormatSpecification* pSpec, const void* pValue );

    QUOR_DECLARE_CUSTOM_FORMATTER( Vector3, printVector3 );
    QUOR_DECLARE_CUSTOM_FORMATTER( Vector2, formatVector2 );
    QUOR_DECLARE_CUSTOM_FORMATTER( Vector4, formatFloat4 );
    QUOR_DECLARE_CUSTOM_FORMATTER( Quaternion, formatFloat4 );
    QUOR_DECLARE_CUSTOM_FORMATTER( Matrix33, formatMatrix33 );
    QUOR_DECLARE_CUSTOM_FORMATTER( Matrix43, formatMatrix43 );
    QUOR_DECLARE_CUSTOM_FORMATTER( Matrix44, formatMatrix44 );
}
