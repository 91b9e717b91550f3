#pragma once

#include "math/sources/global/math_types.h"

#include <cstdint>

namespace quor
{
    // Cubic Bezier splines through n control points: segment i uses points 3i to 3i + 3, so a spline has (n - 1) / 3
    // segments. A parameter x selects segment trunc( x ) at local t = x - trunc( x ). Past the last segment a loop
    // spline wraps to the start; otherwise evaluation gives the last control point (before the first, the first).

    Vector3& evaluateSpline( Vector3& out, float x, const Vector3* pPoints, uint32_t count, bool loop );
    // d/dt of the selected segment; past the end, the tangent at the end of the last segment.
    Vector3& evaluateSplineTangent( Vector3& out, float x, const Vector3* pPoints, uint32_t count, bool loop );
    float evaluateBezierDerivative1d( float p0, float p1, float p2, float p3, float t );
    float getSplineSegmentCount( uint32_t count );
    bool isSplineCurvePoint( uint32_t index );
    bool isSplineFirstHandle( uint32_t index );
    bool isSplineSecondHandle( uint32_t index );

    // The length of one cubic segment, by halving until each piece is nearly straight.
    float computeBezierLength( const Vector3& p0, const Vector3& p1, const Vector3& p2, const Vector3& p3 );
    // count is 1 or 3k + 1.
    float computeSplineLength( const Vector3* pPoints, uint32_t count );

    // A parameter and the spline length up to it, kept between calls that walk along the same spline.
    struct SplineLengthCache
    {
        float parameter;
        float length;
    };

    // The parameter at fraction x the spline's length, walked in steps of 1e-4 from the cached pair (when it lies
    // before the target) or from 0. The cache, when given, receives the pair reached.
    void findSplineParameterAtLengthFraction( float* pParameter, float fraction, const Vector3* pPoints,
                                              uint32_t count, bool loop, SplineLengthCache* pCache,
                                              float* pReachedLength );
    Vector3& getSplinePointAtLengthFraction( Vector3& out, float* pParameter, float fraction, const Vector3* pPoints,
                                             uint32_t count, bool loop, SplineLengthCache* pCache );

    // (index of the nearest control point) / 3; 0 without points.
    float findNearestSplineControlPoint( const Vector3& point, const Vector3* pPoints, uint32_t count );
    // Coarse pass over the control points' parameters, then a pattern search down to steps of 0.01.
    float findClosestSplineParameter( const Vector3& point, const Vector3* pPoints, uint32_t count, bool loop );
    // Interval search (at most 20 rounds) with the curve's y scaled by yScale before measuring.
    float findClosestSplineParameterScaledY( const Vector3& point, const Vector3* pPoints, uint32_t count,
                                             float yScale );
    // Up to four damped Newton steps from the nearest control point.
    float refineClosestSplineParameter( const Vector3& point, const Vector3* pPoints, uint32_t count, bool loop );
    // The parameter whose point lies at distance from the start parameter's point, searching forwards or
    // backwards with halving steps (at most 100 candidates).
    float findSplineParameterAtDistance( float startParameter, float distance, bool forward, const Vector3* pPoints,
                                         uint32_t count, bool loop, bool clampToStart, float tolerance );

    Vector2 evaluateBezier2d( const Vector2& p0, const Vector2& p1, const Vector2& p2, const Vector2& p3, float t );
    Vector2 evaluateQuadraticBezier2d( const Vector2& p0, const Vector2& p1, const Vector2& p2, float t );

    // Points (pairs of floats) collected by the flattening; grow is called when the list is full and answers false
    // when it cannot grow.
    struct PointList
    {
        float* pPoints;  // 2 x capacity floats
        uint32_t count;
        uint32_t capacity;
        bool ( *grow )( PointList* pList );
    };

    // Appends the start point, the split point of every piece flat within tolerance, then the end point. False
    // when the start point finds no room; later points that find none are dropped.
    bool flattenBezier2d( PointList* pList, const Vector2& p0, const Vector2& p1, const Vector2& p2, const Vector2& p3,
                          float tolerance );
    bool flattenQuadraticBezier2d( PointList* pList, const Vector2& p0, const Vector2& p1, const Vector2& p2,
                                   float tolerance );

    // ( 1 - cos( t pi ) ) / 2.
    float cosineEase( float t );
    float cosineInterpolate( float a, float b, float t );
    // The quadratic Bezier from ( 0, 0 ) through the control point to ( 1, 1 ) as a function of x.
    float evaluateQuadraticEaseCurve( float x, float controlX, float controlY );
}
