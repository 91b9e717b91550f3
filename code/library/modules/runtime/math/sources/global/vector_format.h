#pragma once

#include "base/sources/global/format_string.h"
#include "math/sources/global/math_types.h"

namespace quor
{
    // Writes "(%f, %f, %f)" with x, y and z.
    void printVector3( WriteStream* pStream, const FormatSpecification* pSpec, const void* pValue );

    QUOR_DECLARE_CUSTOM_FORMATTER( Vector3, printVector3 );
}
