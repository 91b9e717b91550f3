#include "math/sources/global/vector_format.h"

namespace quor
{
    void printVector3( WriteStream* pStream, const FormatSpecification* /*pSpec*/, const void* pValue )
    {
        const Vector3* pVector = static_cast< const Vector3* >( pValue );
        formatString( pStream, "(%f, %f, %f)", pVector->x, pVector->y, pVector->z );
    }
}
