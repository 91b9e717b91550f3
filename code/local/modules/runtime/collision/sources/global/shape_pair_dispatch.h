#pragma once

// Which shape-pair test decides a pair of colliders: rows are the dispatched collider A, columns the candidate B.
// An entry names its test and whether B takes the test's first role; a pair without a test names the message that
// stands for it. The entry used when B is a moving sphere receives B's swept capsule image in B's place.

#include "collision/sources/global/shape_tests.h"

#include <cstdint>

namespace quor
{
    struct ShapePairEntry
    {
        ShapePairTest test;        // null: the pair has no test
        bool candidateFirst;       // B takes the test's first role
        const char* pMessage;      // the trace line that stands for a pair without a test
    };

    struct ShapePairDispatch
    {
        ShapePairEntry still;
        ShapePairEntry moving;  // B is a moving sphere, tested through its swept capsule image
    };

    // Both shapes below Count.
    const ShapePairDispatch& getShapePairDispatch( ColliderShape a, ColliderShape b );

    // Decides the pair of A and B (or B's swept image when movingCandidate is set; the caller passes the image as b).
    // A pair without a test writes its message once per pair in the life of the process and reports no hit.
    bool testShapePair( Vector3* pContactPoint, Vector3* pContactNormal, ColliderShape shapeA, ColliderShape shapeB,
                        bool movingCandidate, const ColliderSlot& a, const ColliderSlot& b );

    // Lets every pair without a test write its message once more (tests).
    void forgetReportedShapePairs();
}  // namespace quor
