/*
 * Helpers for axis-aligned rectangles in two layouts: Rect, an origin with width and height, and
 * RectBounds, the min and max edge on each axis. No state is shared between functions, and those
 * that take both an input and an output read their inputs before writing, so out may be the same
 * object as an input.
 */
#include "math/sources/global/rect.h"

namespace quor
{
    namespace
    {
        float minimum( float a, float b )
        {
            return a < b ? a : b;
        }

        float maximum( float a, float b )
        {
            return a > b ? a : b;
        }
    }

    RectBounds& makeRectBounds( RectBounds& out, float minX, float maxX, float minY, float maxY )
    {
        out = RectBounds{ minX, minY, maxX, maxY };
        return out;
    }

    Rect& makeRectFromPoints( Rect& out, float x0, float y0, float x1, float y1 )
    {
        // The points may come in any order: (5, 2) and (1, 7) give x 1, y 2, width 4, height 5.
        out.x = minimum( x0, x1 );
        out.y = minimum( y0, y1 );
        out.width = maximum( x0, x1 ) - minimum( x0, x1 );
        out.height = maximum( y0, y1 ) - minimum( y0, y1 );
        return out;
    }

    Rect& placeRectAligned( Rect& out, const Rect& outer, float width, float height, float alignX, float alignY )
    {
        // outer is copied so that out may be outer. Example: outer x 0, width 100, an inner width
        // of 20 and alignX 0.5 give x 40; an inner width larger than outer gives a negative
        // offset.
        const Rect container = outer;
        out.width = width;
        out.height = height;
        out.x = container.x + ( container.width - width ) * alignX;
        out.y = container.y + ( container.height - height ) * alignY;
        return out;
    }

    Rect& intersectRect( Rect& rect, const Rect& other )
    {
        // Both are copied because rect may also be other. Rectangles that do not overlap keep the
        // larger origin and get size 0: x 0 width 10 with x 20 width 5 gives x 20 and width max(0,
        // 10 - 20) = 0.
        const Rect a = rect;
        const Rect b = other;
        rect.x = maximum( a.x, b.x );
        rect.y = maximum( a.y, b.y );
        rect.width = maximum( 0.0f, minimum( a.x + a.width, b.x + b.width ) - rect.x );
        rect.height = maximum( 0.0f, minimum( a.y + a.height, b.y + b.height ) - rect.y );
        return rect;
    }

    bool intersectRectBounds( RectBounds& out, const RectBounds& a, const RectBounds& b )
    {
        // The result is built before out is written, so out may be a or b.
        const RectBounds result = { maximum( a.minX, b.minX ), maximum( a.minY, b.minY ), minimum( a.maxX, b.maxX ),
                                    minimum( a.maxY, b.maxY ) };
        if( result.minX < result.maxX && result.minY < result.maxY )
        {
            out = result;
            return true;
        }
        out = RectBounds{ 0.0f, 0.0f, 0.0f, 0.0f };
        return false;
    }

    bool rectBoundsContains( const RectBounds& a, const RectBounds& b )
    {
        return b.minX >= a.minX && a.maxX >= b.maxX && b.minY >= a.minY && a.maxY >= b.maxY;
    }

    namespace
    {
        float clampValue( float value, float low, float high )
        {
            if( value < low )
            {
                return low;
            }
            return value > high ? high : value;
        }
    }

    void clampRectBounds( RectBounds& rect, float minX, float minY, float maxX, float maxY )
    {
        // Each edge is clamped on its own, so a rectangle wholly outside the range collapses onto
        // the nearest edge: minX 50 and maxX 80 in the range 0 to 40 both become 40.
        rect.minX = clampValue( rect.minX, minX, maxX );
        rect.maxX = clampValue( rect.maxX, minX, maxX );
        rect.minY = clampValue( rect.minY, minY, maxY );
        rect.maxY = clampValue( rect.maxY, minY, maxY );
    }

    void clampPointToRect( Vector2& point, const Rect& rect )
    {
        // The last pixel is inclusive: x 0 with width 10 clamps x to the range 0 through 9.
        point.x = clampValue( point.x, rect.x, rect.x + rect.width - 1.0f );
        point.y = clampValue( point.y, rect.y, rect.y + rect.height - 1.0f );
    }

    Rect& includePointInRect( Rect& rect, float px, float py )
    {
        rect.x = minimum( rect.x, px );
        rect.y = minimum( rect.y, py );
        // The width is measured from the new x: x 5, width 10 and px 20 give width max(10, 16) =
        // 16, covering columns 5 to 20.
        rect.width = maximum( rect.width, px - rect.x + 1.0f );
        rect.height = maximum( rect.height, py - rect.y + 1.0f );
        return rect;
    }

    Rect& unionRect( Rect& out, const Rect& a, const Rect& b )
    {
        // b is copied because the assignment out = a would overwrite it when out is b.
        const Rect second = b;
        out = a;
        includePointInRect( out, second.x, second.y );
        includePointInRect( out, second.x + second.width, second.y + second.height );
        return out;
    }
}
