/*
 * Formatter callbacks cast the untyped value pointer to one math type and print its components
 * with "%f". Every formatter ignores the format specification argument. Matrix formatters print
 * column by column: the first printed line holds the x of each row, so a row-vector matrix appears
 * transposed.
 */
#include "math/sources/global/vector_format.h"

namespace quor
{
    void printVector3( WriteStream* pStream, const FormatSpecification* /*pSpec*/, const void* pValue )
    {
        // pValue must point to a Vector3; the fourth float is not printed.
        const Vector3* pVector = static_cast< const Vector3* >( pValue );
        formatString( pStream, "(%f, %f, %f)", pVector->x, pVector->y, pVector->z );
    }

    void formatVector3( WriteStream* pStream, const FormatSpecification* pSpec, const void* pValue )
    {
        // Forwards unchanged, so both names give identical output.
        printVector3( pStream, pSpec, pValue );
    }

    void formatVector2( WriteStream* pStream, const FormatSpecification* /*pSpec*/, const void* pValue )
    {
        const Vector2* pVector = static_cast< const Vector2* >( pValue );
        formatString( pStream, "(%f, %f)", pVector->x, pVector->y );
    }

    void formatFloat4( WriteStream* pStream, const FormatSpecification* /*pSpec*/, const void* pValue )
    {
        // Vector4 and Quaternion both hold x, y, z and w in this order.
        const float* pComponents = static_cast< const float* >( pValue );
        formatString( pStream, "(%f, %f, %f, %f)", pComponents[ 0 ], pComponents[ 1 ], pComponents[ 2 ],
                      pComponents[ 3 ] );
    }

    void formatMatrix33( WriteStream* pStream, const FormatSpecification* /*pSpec*/, const void* pValue )
    {
        // Matrix33 rows are read as Vector3, and only x, y and z are used.
        const Vector3* r = static_cast< const Matrix33* >( pValue )->rows;
        // For example, row 0 = (1, 2, 3) shows as the first entry of the three printed lines, not
        // as the first line.
        formatString( pStream, "\n(%f, %f, %f\n %f, %f, %f\n %f, %f, %f)\n", r[ 0 ].x, r[ 1 ].x, r[ 2 ].x, r[ 0 ].y,
                      r[ 1 ].y, r[ 2 ].y, r[ 0 ].z, r[ 1 ].z, r[ 2 ].z );
    }

    void formatMatrix43( WriteStream* pStream, const FormatSpecification* /*pSpec*/, const void* pValue )
    {
        const Vector3* r = static_cast< const Matrix43* >( pValue )->rows;
        // Row 3 (the translation) becomes the last entry of each printed line.
        formatString( pStream, "\n(%f, %f, %f, %f\n %f, %f, %f, %f\n %f, %f, %f, %f)\n", r[ 0 ].x, r[ 1 ].x, r[ 2 ].x,
                      r[ 3 ].x, r[ 0 ].y, r[ 1 ].y, r[ 2 ].y, r[ 3 ].y, r[ 0 ].z, r[ 1 ].z, r[ 2 ].z, r[ 3 ].z );
    }

    void formatMatrix44( WriteStream* pStream, const FormatSpecification* /*pSpec*/, const void* pValue )
    {
        const Vector4* r = static_cast< const Matrix44* >( pValue )->rows;
        // A fourth printed line holds the w of each row.
        formatString( pStream, "\n(%f, %f, %f, %f\n %f, %f, %f, %f\n %f, %f, %f, %f\n %f, %f, %f, %f)\n", r[ 0 ].x,
                      r[ 1 ].x, r[ 2 ].x, r[ 3 ].x, r[ 0 ].y, r[ 1 ].y, r[ 2 ].y, r[ 3 ].y, r[ 0 ].z, r[ 1 ].z, r[ 2 ].z,
                      r[ 3 ].z, r[ 0 ].w, r[ 1 ].w, r[ 2 ].w, r[ 3 ].w );
    }
}
