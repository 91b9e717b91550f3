#pragma once

#include "math/sources/global/math_types.h"

namespace quor
{
    // Rect extents are pixel-inclusive for clampPointToRect and includePointInRect (the last covered column is
    // x + width - 1) and exclusive for intersectRect and placeRectAligned (the right edge is x + width).

    // The x range is given first.
    RectBounds& makeRectBounds( RectBounds& out, float minX, float maxX, float minY, float maxY );
    Rect& makeRectFromPoints( Rect& out, float x0, float y0, float x1, float y1 );
    // Align 0 puts the rectangle at the low edge of outer, 1 at the high edge, 0.5 in the middle.
    Rect& placeRectAligned( Rect& out, const Rect& outer, float width, float height, float alignX, float alignY );
    Rect& intersectRect( Rect& rect, const Rect& other );
    // False, with out set to zero, when the overlap is empty (rectangles that only touch do not overlap).
    bool intersectRectBounds( RectBounds& out, const RectBounds& a, const RectBounds& b );
    // Closed: equal edges count as contained.
    bool rectBoundsContains( const RectBounds& a, const RectBounds& b );
    void clampRectBounds( RectBounds& rect, float minX, float minY, float maxX, float maxY );
    void clampPointToRect( Vector2& point, const Rect& rect );
    // Moves x and y to the point when it lies left of or above; the width and height are only raised to cover the
    // point, so the opposite edge can move inward.
    Rect& includePointInRect( Rect& rect, float px, float py );
    // a, then b's near corner and b's (exclusive) far corner included: one wider and higher than the exact union.
    Rect& unionRect( Rect& out, const Rect& a, const Rect& b );
}
