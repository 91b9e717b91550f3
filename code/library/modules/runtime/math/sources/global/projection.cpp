/*
 * Builds projection matrices from a compact block of parameters and derives six-plane volumes from
 * a view and projection, a box, a pyramid or eight corners, then tests points, boxes, spheres and
 * other volumes against them and bounds shapes on screen. Points are row vectors multiplied on the
 * left of matrices. Planes have unit normals where the shown builders can make them, and a
 * positive distance counts as outside in every test. Corners follow one fixed order, 0 to 3 on
 * plane 4 and 4 to 7 on plane 5, which the two tables below encode. Camera caches its view
 * transform and planes behind dirty flags, and its getters refresh them on demand.
 */
#include "math/sources/global/projection.h"

#include "math/sources/global/geometry.h"
#include "math/sources/global/math_constants.h"
#include "math/sources/global/math_fatal.h"
#include "math/sources/global/matrix.h"

#include <cfloat>
#include <cmath>

namespace quor
{
    namespace
    {
        constexpr float DefaultFieldOfView = 0.7853982f;
        constexpr float DefaultAspect = 1.3333334f;
        constexpr Matrix43 IdentityTransform = { { { 1.0f, 0.0f, 0.0f, 0.0f },
                                                   { 0.0f, 1.0f, 0.0f, 0.0f },
                                                   { 0.0f, 0.0f, 1.0f, 0.0f },
                                                   { 0.0f, 0.0f, 0.0f, 0.0f } } };

        // Which three corners span each plane, ordered so that the normal points out of the box.
        constexpr int PlaneCorners[ 6 ][ 3 ] = { { 0, 4, 3 }, { 1, 2, 5 }, { 0, 1, 4 },
                                                 { 3, 7, 2 }, { 0, 3, 1 }, { 4, 5, 7 } };
        // The three planes through each corner.
        constexpr int CornerPlanes[ 8 ][ 3 ] = { { 0, 4, 2 }, { 1, 4, 2 }, { 1, 4, 3 }, { 0, 4, 3 },
                                                 { 0, 5, 2 }, { 1, 5, 2 }, { 1, 5, 3 }, { 0, 5, 3 } };

        Vector3 vec3( float x, float y, float z )
        {
            return Vector3{ x, y, z, 0.0f };
        }

        Vector3 subtract( const Vector3& a, const Vector3& b )
        {
            return vec3( a.x - b.x, a.y - b.y, a.z - b.z );
        }

        float dot3( const Vector3& a, const Vector3& b )
        {
            return a.x * b.x + a.y * b.y + a.z * b.z;
        }

        // Signed distance once (x, y, z) is unit length; positive is the side the normal points
        // to.
        float planeDistance( const Vector4& plane, const Vector3& p )
        {
            return plane.x * p.x + plane.y * p.y + plane.z * p.z + plane.w;
        }

        // With rowTimes, v times (a times b) applies a first, so view times projection maps world
        // points to clip space.
        Matrix44 multiply( const Matrix44& a, const Matrix44& b )
        {
            Matrix44 out = {};
            for( int i = 0; i < 4; ++i )
            {
                const Vector4& r = a.rows[ i ];
                out.rows[ i ].x = r.x * b.rows[ 0 ].x + r.y * b.rows[ 1 ].x + r.z * b.rows[ 2 ].x + r.w * b.rows[ 3 ].x;
                out.rows[ i ].y = r.x * b.rows[ 0 ].y + r.y * b.rows[ 1 ].y + r.z * b.rows[ 2 ].y + r.w * b.rows[ 3 ].y;
                out.rows[ i ].z = r.x * b.rows[ 0 ].z + r.y * b.rows[ 1 ].z + r.z * b.rows[ 2 ].z + r.w * b.rows[ 3 ].z;
                out.rows[ i ].w = r.x * b.rows[ 0 ].w + r.y * b.rows[ 1 ].w + r.z * b.rows[ 2 ].w + r.w * b.rows[ 3 ].w;
            }
            return out;
        }

        Vector4 rowTimes( const Vector4& v, const Matrix44& m )
        {
            return Vector4{ v.x * m.rows[ 0 ].x + v.y * m.rows[ 1 ].x + v.z * m.rows[ 2 ].x + v.w * m.rows[ 3 ].x,
                            v.x * m.rows[ 0 ].y + v.y * m.rows[ 1 ].y + v.z * m.rows[ 2 ].y + v.w * m.rows[ 3 ].y,
                            v.x * m.rows[ 0 ].z + v.y * m.rows[ 1 ].z + v.z * m.rows[ 2 ].z + v.w * m.rows[ 3 ].z,
                            v.x * m.rows[ 0 ].w + v.y * m.rows[ 1 ].w + v.z * m.rows[ 2 ].w + v.w * m.rows[ 3 ].w };
        }

        Matrix44 zeroMatrix()
        {
            return Matrix44{};
        }

        // Turns the clip-space x/y plane: each row's (x, y) becomes ( x cos - y sin, x sin + y cos ).
        void rotateScreen( Matrix44& m, uint32_t rotation )
        {
            static constexpr float Cosines[ 4 ] = { 1.0f, 0.0f, -1.0f, 0.0f };
            static constexpr float Sines[ 4 ] = { 0.0f, 1.0f, 0.0f, -1.0f };
            // Only the low two bits count, so 4 is no turn and 5 a quarter turn; with quarter 1 a
            // row (2, 3) becomes (-3, 2). Every row turns, the translation row included, so the
            // whole projected image turns.
            const uint32_t quarter = rotation & 3u;
            if( quarter == 0u )
            {
                return;
            }
            for( Vector4& row : m.rows )
            {
                const float x = row.x;
                const float y = row.y;
                row.x = x * Cosines[ quarter ] - y * Sines[ quarter ];
                row.y = x * Sines[ quarter ] + y * Cosines[ quarter ];
            }
        }

        Vector3 cornerOfBox( const AxisAlignedBox& box, int k )
        {
            // Corner order: 0 is min x and y, 1 max x, 2 max x and y, 3 max y, and 4 to 7 repeat
            // that with max z, so k = 6 is the max corner. PlaneCorners and CornerPlanes rely on
            // this order.
            const bool maxX = k == 1 || k == 2 || k == 5 || k == 6;
            const bool maxY = k == 2 || k == 3 || k == 6 || k == 7;
            const bool maxZ = k >= 4;
            return vec3( maxX ? box.max.x : box.min.x, maxY ? box.max.y : box.min.y, maxZ ? box.max.z : box.min.z );
        }

        uint32_t outcode( const FrustumPlanes& planes, const Vector3& p )
        {
            // Bit j is set only when p lies more than 0.001 outside plane j, so points on or just
            // past a plane count as inside it.
            uint32_t code = 0u;
            for( uint32_t j = 0u; j < 6u; ++j )
            {
                if( planeDistance( planes.planes[ j ], p ) > 0.001f )
                {
                    code |= 1u << j;
                }
            }
            return code;
        }

        // True at the first corner inside every plane, else unless all corners share an outside plane.
        bool overlapsByOutcodes( const FrustumPlanes& planes, const Vector3* pCorners, uint32_t count )
        {
            // All six bits start set and each corner clears the planes it is inside. The test is
            // conservative: corners spread across planes with no shared outside plane still count
            // as overlapping even if they miss the volume.
            uint32_t shared = 0x3fu;
            for( uint32_t i = 0u; i < count; ++i )
            {
                const uint32_t code = outcode( planes, pCorners[ i ] );
                if( code == 0u )
                {
                    return true;
                }
                shared &= code;
            }
            return shared == 0u;
        }

        Vector3 toView( const Matrix43& view, const Vector3& p )
        {
            Vector3 out;
            transformPoint( out, view, p );
            return out;
        }

        // The tangent values a / z of the two lines from the eye that touch a circle of radius r around (a, z).
        void tangentRange( float* pLow, float* pHigh, float a, float z, float r )
        {
            // For a = 0, z = 5, r = 3: root 4, denominator 16, range -0.75 to 0.75. The root term
            // is clamped at 0 for an eye inside the circle; computeScreenBoundsOfSphere calls this
            // only when z - r is at least its near plane.
            const float root = std::sqrt( std::fmax( a * a + z * z - r * r, 0.0f ) );
            const float denominator = z * z - r * r;
            const float first = ( a * z - r * root ) / denominator;
            const float second = ( a * z + r * root ) / denominator;
            *pLow = std::fmin( first, second );
            *pHigh = std::fmax( first, second );
        }

        float clampUnit( float v )
        {
            return v < -1.0f ? -1.0f : ( v > 1.0f ? 1.0f : v );
        }

        // Normalised device x and y of a view-space point.
        bool projectToScreen( float* pX, float* pY, const Matrix44& projection, const Vector3& viewPoint )
        {
            // Returns false when w is near zero, which for a w = z matrix is a point in the eye's
            // plane, and then leaves *pX and *pY as they were.
            const Vector4 clip = rowTimes( Vector4{ viewPoint.x, viewPoint.y, viewPoint.z, 1.0f }, projection );
            if( isNearlyZero( clip.w ) )
            {
                return false;
            }
            *pX = clip.x / clip.w;
            *pY = clip.y / clip.w;
            return true;
        }
    }

    void makeDefaultProjection( ProjectionParameters& out )
    {
        // Only kind, values 0 to 3 and screenRotation are written; later slots keep what they
        // held.
        setPerspective( out, DefaultFieldOfView, DefaultAspect, 1.0f, 1000.0f );
        out.screenRotation = ScreenRotation_None;
    }

    void setPerspective( ProjectionParameters& out, float fieldOfView, float aspect, float nearPlane, float farPlane )
    {
        // Perspective layout: values 0 to 3 hold aspect, near, far and field of view, the order
        // makeProjectionMatrix, nearIndex and getPerspectiveWindow read. None of the set functions
        // touch screenRotation.
        out.kind = ProjectionKind_Perspective;
        out.values[ 0 ] = aspect;
        out.values[ 1 ] = nearPlane;
        out.values[ 2 ] = farPlane;
        out.values[ 3 ] = fieldOfView;
    }

    void setOrthographic( ProjectionParameters& out, float left, float right, float bottom, float top, float nearPlane,
                          float farPlane )
    {
        out.kind = ProjectionKind_Orthographic;
        // Orthographic layout is left, right, bottom, top, near, far in values 0 to 5;
        // setOffCentrePerspective reuses it and only overrides kind afterwards.
        const float values[ 6 ] = { left, right, bottom, top, nearPlane, farPlane };
        for( int i = 0; i < 6; ++i )
        {
            out.values[ i ] = values[ i ];
        }
    }

    void setOffCentrePerspective( ProjectionParameters& out, float left, float right, float bottom, float top,
                                  float nearPlane, float farPlane )
    {
        setOrthographic( out, left, right, bottom, top, nearPlane, farPlane );
        out.kind = ProjectionKind_OffCentrePerspective;
    }

    void setWindowPerspective( ProjectionParameters& out, float left, float right, float bottom, float top,
                               float nearPlane, float farPlane )
    {
        out.kind = ProjectionKind_WindowPerspective;
        // Window layout puts near and far first and the rectangle in 2 to 5; makeProjectionMatrix
        // reorders them back for makeWindowPerspectiveMatrix.
        const float values[ 6 ] = { nearPlane, farPlane, left, right, bottom, top };
        for( int i = 0; i < 6; ++i )
        {
            out.values[ i ] = values[ i ];
        }
    }

    void setProjectionMatrix( ProjectionParameters& out, const Matrix44& matrix )
    {
        out.kind = ProjectionKind_Matrix;
        // Row-major in values 0 to 15, so values must hold at least 16 floats.
        for( int i = 0; i < 4; ++i )
        {
            out.values[ 4 * i ] = matrix.rows[ i ].x;
            out.values[ 4 * i + 1 ] = matrix.rows[ i ].y;
            out.values[ 4 * i + 2 ] = matrix.rows[ i ].z;
            out.values[ 4 * i + 3 ] = matrix.rows[ i ].w;
        }
    }

    void setFieldOfView( ProjectionParameters& params, float fieldOfView )
    {
        // Writes slot 3 whatever the kind; only the perspective layout keeps the field of view
        // there, the others hold top (orthographic, off-centre) or right (window) in it.
        params.values[ 3 ] = fieldOfView;
    }

    namespace
    {
        // The index of the near value per kind 0 to 3; the far value follows it.
        int nearIndex( uint32_t kind )
        {
            // Matrix and unknown kinds give -1, so the near and far setters then do nothing and
            // the getters return 0. Example: orthographic keeps near in 4 and far in 5.
            switch( kind )
            {
                case ProjectionKind_Perspective: return 1;
                case ProjectionKind_Orthographic: return 4;
                case ProjectionKind_WindowPerspective: return 0;
                case ProjectionKind_OffCentrePerspective: return 4;
                default: return -1;
            }
        }
    }

    void setNearPlane( ProjectionParameters& params, float nearPlane )
    {
        const int index = nearIndex( params.kind );
        if( index >= 0 )
        {
            params.values[ index ] = nearPlane;
        }
    }

    void setFarPlane( ProjectionParameters& params, float farPlane )
    {
        const int index = nearIndex( params.kind );
        if( index >= 0 )
        {
            params.values[ index + 1 ] = farPlane;
        }
    }

    float getNearPlane( const ProjectionParameters& params )
    {
        const int index = nearIndex( params.kind );
        return index >= 0 ? params.values[ index ] : 0.0f;
    }

    float getFarPlane( const ProjectionParameters& params )
    {
        const int index = nearIndex( params.kind );
        return index >= 0 ? params.values[ index + 1 ] : 0.0f;
    }

    Matrix44& makePerspectiveMatrix( Matrix44& out, float fieldOfView, float aspect, float nearPlane, float farPlane )
    {
        // Degenerate input is replaced, not rejected: a field of view under 1e-4 is raised to it,
        // an aspect under 1e-4 (zero and negatives included) becomes 1, and near and far closer
        // than 1e-4 become 0 and 1e-4, keeping the divisions below finite.
        if( fieldOfView < 1e-4f )
        {
            fieldOfView = 1e-4f;
        }
        if( aspect < 1e-4f )
        {
            aspect = 1.0f;
        }
        if( std::fabs( farPlane - nearPlane ) < 1e-4f )
        {
            nearPlane = 0.0f;
            farPlane = 1e-4f;
        }
        // Left-handed with depth 0 to 1 after division by w = z: z' = (z - near) far / ((far -
        // near) z) is 0 at near and 1 at far. Example: near 1, far 1000 give depthScale about
        // 1.001 and rows[3].z about -1.001; a half-angle tangent of 1 gives yScale 1, which aspect
        // 2 halves for x.
        const float yScale = 1.0f / std::tan( fieldOfView * 0.5f );
        const float depthScale = farPlane / ( farPlane - nearPlane );
        out = zeroMatrix();
        out.rows[ 0 ].x = yScale / aspect;
        out.rows[ 1 ].y = yScale;
        out.rows[ 2 ].z = depthScale;
        out.rows[ 2 ].w = 1.0f;
        out.rows[ 3 ].z = -nearPlane * depthScale;
        return out;
    }

    Matrix44& makeOrthographicMatrix( Matrix44& out, float left, float right, float bottom, float top, float nearPlane,
                                      float farPlane )
    {
        out = zeroMatrix();
        // Maps left..right and bottom..top onto -1..1 and near..far onto 0..1, with w kept at 1.
        // Example: left -2, right 2 give scale 0.5 and no offset; near 1, far 3 give z' = (z - 1)
        // / 2.
        out.rows[ 0 ].x = 2.0f / ( right - left );
        out.rows[ 1 ].y = 2.0f / ( top - bottom );
        out.rows[ 2 ].z = 1.0f / ( farPlane - nearPlane );
        out.rows[ 3 ] = Vector4{ ( left + right ) / ( left - right ), ( bottom + top ) / ( bottom - top ),
                                 nearPlane / ( nearPlane - farPlane ), 1.0f };
        return out;
    }

    Matrix44& makeOrthographicMatrixNegativeZ( Matrix44& out, float left, float right, float bottom, float top,
                                               float nearPlane, float farPlane )
    {
        makeOrthographicMatrix( out, left, right, bottom, top, nearPlane, farPlane );
        // Only the depth terms change: z' = (z + near) / (near - far), so view z -near maps to 0
        // and -far to 1, for a view looking down negative z.
        out.rows[ 2 ].z = 1.0f / ( nearPlane - farPlane );
        out.rows[ 3 ].z = nearPlane / ( nearPlane - farPlane );
        return out;
    }

    Matrix44& makeOffCentrePerspectiveMatrix( Matrix44& out, float left, float right, float bottom, float top,
                                              float nearPlane, float farPlane )
    {
        out = zeroMatrix();
        // The rectangle lies on the near plane: with w = z, a point at x / z = right / near
        // reaches x = 1, and depth runs 0 at near to 1 at far. Example: left -1, right 1, near 1
        // give x scale 1 and no offset.
        out.rows[ 0 ].x = 2.0f * nearPlane / ( right - left );
        out.rows[ 1 ].y = 2.0f * nearPlane / ( top - bottom );
        out.rows[ 2 ] = Vector4{ ( left + right ) / ( left - right ), ( bottom + top ) / ( bottom - top ),
                                 farPlane / ( farPlane - nearPlane ), 1.0f };
        out.rows[ 3 ].z = nearPlane * farPlane / ( nearPlane - farPlane );
        return out;
    }

    Matrix44& makeWindowPerspectiveMatrix( Matrix44& out, float left, float right, float bottom, float top,
                                           float nearPlane, float farPlane )
    {
        // Same matrix as off-centre; the two kinds differ only in how their parameters are stored.
        return makeOffCentrePerspectiveMatrix( out, left, right, bottom, top, nearPlane, farPlane );
    }

    Matrix44& makeProjectionMatrix( Matrix44& out, const ProjectionParameters& params )
    {
        const float* v = params.values;
        switch( params.kind )
        {
            // Each kind unpacks its layout into its builder's argument order; the window kind
            // moves near and far back behind the rectangle.
            case ProjectionKind_Perspective: makePerspectiveMatrix( out, v[ 3 ], v[ 0 ], v[ 1 ], v[ 2 ] ); break;
            case ProjectionKind_Orthographic:
                makeOrthographicMatrix( out, v[ 0 ], v[ 1 ], v[ 2 ], v[ 3 ], v[ 4 ], v[ 5 ] );
                break;
            case ProjectionKind_WindowPerspective:
                makeWindowPerspectiveMatrix( out, v[ 2 ], v[ 3 ], v[ 4 ], v[ 5 ], v[ 0 ], v[ 1 ] );
                break;
            case ProjectionKind_OffCentrePerspective:
                makeOffCentrePerspectiveMatrix( out, v[ 0 ], v[ 1 ], v[ 2 ], v[ 3 ], v[ 4 ], v[ 5 ] );
                break;
            case ProjectionKind_Matrix:
                for( int i = 0; i < 4; ++i )
                {
                    out.rows[ i ] = Vector4{ v[ 4 * i ], v[ 4 * i + 1 ], v[ 4 * i + 2 ], v[ 4 * i + 3 ] };
                }
                break;
            // An unknown kind is reported through mathFatalError with the kind value.
            default: mathFatalError( "makeProjectionMatrix", "projection kind", int32_t( params.kind ) );
        }
        // The screen turn applies to every kind, a stored matrix included.
        rotateScreen( out, params.screenRotation );
        return out;
    }

    void getPerspectiveWindow( const ProjectionParameters& params, const Rect& window, float targetAspect,
                               ProjectionParameters& out )
    {
        if( params.kind != ProjectionKind_Perspective )
        {
            // Only perspective parameters can be cut into a window.
            mathFatalError( "getPerspectiveWindow", "projection kind", int32_t( params.kind ) );
        }
        const float aspect = params.values[ 0 ];
        const float nearPlane = params.values[ 1 ];
        const float farPlane = params.values[ 2 ];
        // The full near-plane rectangle; window is a fraction of it from its left and bottom
        // edges. Example: near 1, half-angle tangent 1, aspect 2 give height 2 and width 4; window
        // x 0.5, width 0.5, y 0, height 1 give left 0, right 2, bottom -1, top 1.
        const float height = 2.0f * nearPlane * std::tan( params.values[ 3 ] * 0.5f );
        const float width = height * aspect;
        float left = -0.5f * width + window.x * width;
        float right = left + window.width * width;
        const float bottom = -0.5f * height + window.y * height;
        const float top = bottom + window.height * height;
        // The window keeps its centre and height; its width follows the target's aspect.
        const float ratio = aspect != 0.0f ? targetAspect / aspect : 1.0f;
        // Continuing the example with targetAspect 1: ratio 0.5, centre 1, half width 0.5, so left
        // 0.5 and right 1.5.
        const float centre = 0.5f * ( left + right );
        const float halfWidth = 0.5f * ( right - left ) * ratio;
        left = centre - halfWidth;
        right = centre + halfWidth;
        // Every value of params is read before out is written, so both may be the same object.
        const uint32_t rotation = params.screenRotation;
        setWindowPerspective( out, left, right, bottom, top, nearPlane, farPlane );
        out.screenRotation = rotation;
    }

    Camera::Camera()
        : m_worldTransform( IdentityTransform )
        , m_projection{}
        , m_viewTransform( IdentityTransform )
        , m_frustumPlanes{}
        , m_viewDirty( true )
        , m_frustumDirty( true )
    {
        // Both caches start stale, so the first get computes them from the identity placement and
        // the default projection.
        makeDefaultProjection( m_projection );
    }

    void Camera::setWorldTransform( const Matrix43& transform )
    {
        m_worldTransform = transform;
        // A new placement makes both the view transform and the planes stale.
        m_viewDirty = true;
        m_frustumDirty = true;
    }

    void Camera::setProjection( const ProjectionParameters& projection )
    {
        m_projection = projection;
        // Only the planes depend on the projection, so the cached view stays valid.
        m_frustumDirty = true;
    }

    const Matrix43& Camera::getViewTransform()
    {
        updateViewTransform();
        return m_viewTransform;
    }

    void Camera::updateViewTransform()
    {
        if( m_viewDirty )
        {
            m_viewDirty = false;
            // The view transform is the inverse of the world placement.
            invertMatrix43( m_viewTransform, m_worldTransform );
        }
    }

    const FrustumPlanes& Camera::getFrustumPlanes()
    {
        updateFrustumPlanes();
        return m_frustumPlanes;
    }

    void Camera::updateFrustumPlanes()
    {
        if( m_frustumDirty )
        {
            // Planes need the current view, so it is refreshed first. The flag clears even when
            // computeCameraFrustumPlanes fails; that function writes nothing on failure, so the
            // earlier planes are kept.
            updateViewTransform();
            computeCameraFrustumPlanes( m_frustumPlanes, m_viewTransform, m_projection );
            m_frustumDirty = false;
        }
    }

    void Camera::getViewProjectionMatrix( Matrix44& out )
    {
        // The view is cached but the projection matrix, screen turn included, is rebuilt on every
        // call; view comes first in the product.
        updateViewTransform();
        Matrix44 view;
        toMatrix44( view, m_viewTransform );
        Matrix44 projection;
        makeProjectionMatrix( projection, m_projection );
        out = multiply( view, projection );
    }

    bool computeCameraFrustumPlanes( FrustumPlanes& out, const Matrix43& view, const ProjectionParameters& params )
    {
        // Unprojects the eight corners of the clip box (x and y -1 to 1, depth 0 for corners 0 to
        // 3 and 1 for 4 to 7, matching the builders above) through the inverse of view times
        // projection. Returns false, leaving out untouched, if the product cannot be inverted or a
        // corner lands at w near zero.
        Matrix44 view44;
        toMatrix44( view44, view );
        Matrix44 projection;
        makeProjectionMatrix( projection, params );
        Matrix44 inverse;
        if( !invertMatrix44( inverse, multiply( view44, projection ) ) )
        {
            return false;
        }
        Vector3 corners[ 8 ];
        for( int k = 0; k < 8; ++k )
        {
            // Same corner order as cornerOfBox, so planes come out in the same order as for a box.
            const bool maxX = k == 1 || k == 2 || k == 5 || k == 6;
            const bool maxY = k == 2 || k == 3 || k == 6 || k == 7;
            const Vector4 clip = { maxX ? 1.0f : -1.0f, maxY ? 1.0f : -1.0f, k >= 4 ? 1.0f : 0.0f, 1.0f };
            const Vector4 world = rowTimes( clip, inverse );
            if( isNearlyZero( world.w ) )
            {
                return false;
            }
            corners[ k ] = vec3( world.x / world.w, world.y / world.w, world.z / world.w );
        }
        computePlanesFromCorners( out, corners );
        return true;
    }

    void computePlanesFromCorners( FrustumPlanes& out, const Vector3 corners[ 8 ] )
    {
        // Each plane passes through its first listed corner with the normalised cross product of
        // the two edges from it. Collinear corners give an all-zero plane, whose distance is 0
        // everywhere, so outcode, isPointInFrustum and boxIntersectsFrustum never reject against
        // it.
        for( int j = 0; j < 6; ++j )
        {
            const Vector3& a = corners[ PlaneCorners[ j ][ 0 ] ];
            const Vector3 u = subtract( corners[ PlaneCorners[ j ][ 1 ] ], a );
            const Vector3 v = subtract( corners[ PlaneCorners[ j ][ 2 ] ], a );
            Vector3 n = vec3( u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x );
            const float squared = dot3( n, n );
            if( isNearlyZero( squared ) )
            {
                out.planes[ j ] = Vector4{ 0.0f, 0.0f, 0.0f, 0.0f };
                continue;
            }
            const float scale = 1.0f / std::sqrt( squared );
            n = vec3( n.x * scale, n.y * scale, n.z * scale );
            out.planes[ j ] = Vector4{ n.x, n.y, n.z, -dot3( n, a ) };
        }
    }

    void computePlanesFromCorners( FrustumPlanes& out, const BoxCorners& corners )
    {
        computePlanesFromCorners( out, corners.corners );
    }

    void computeBoxPlanes( FrustumPlanes& out, const AxisAlignedBox& box )
    {
        Vector3 corners[ 8 ];
        for( int k = 0; k < 8; ++k )
        {
            corners[ k ] = cornerOfBox( box, k );
        }
        computePlanesFromCorners( out, corners );
    }

    void computePyramidPlanes( FrustumPlanes& out, const Vector3& apex, const Vector3 edgePoints[ 4 ], float nearPlane,
                               float farPlane )
    {
        // nearPlane and farPlane scale the apex-to-edge-point vectors, so they are multiples of
        // those vectors, not distances: 0.5 puts the near corners halfway to the edge points. Edge
        // points go in the order of corners 0 to 3.
        Vector3 corners[ 8 ];
        for( int k = 0; k < 4; ++k )
        {
            const Vector3 edge = subtract( edgePoints[ k ], apex );
            corners[ k ] = vec3( apex.x + edge.x * nearPlane, apex.y + edge.y * nearPlane, apex.z + edge.z * nearPlane );
            corners[ k + 4 ] = vec3( apex.x + edge.x * farPlane, apex.y + edge.y * farPlane, apex.z + edge.z * farPlane );
        }
        computePlanesFromCorners( out, corners );
    }

    bool transformPlanes( FrustumPlanes& planes, const Matrix43& transform )
    {
        // Planes move by the inverse transpose: for points p' = p M, plane times the transpose of
        // M inverse keeps plane' · p' equal to plane · p. The result is not renormalised, so a
        // scaling transform scales distances; on a singular transform the planes stay unchanged
        // and false is returned.
        Matrix44 matrix;
        toMatrix44( matrix, transform );
        Matrix44 inverse;
        if( !invertMatrix44( inverse, matrix ) )
        {
            return false;
        }
        Matrix44 transposed;
        transposeMatrix44( transposed, inverse );
        for( Vector4& plane : planes.planes )
        {
            plane = rowTimes( plane, transposed );
        }
        return true;
    }

    bool computeFrustumCorners( const FrustumPlanes& planes, Vector3 corners[ 8 ] )
    {
        // Each corner is the meeting point of its three planes from CornerPlanes; on failure the
        // corners before the failing one are already written.
        for( int k = 0; k < 8; ++k )
        {
            const Vector4* p = planes.planes;
            if( !intersectThreePlanes( &corners[ k ], p[ CornerPlanes[ k ][ 0 ] ], p[ CornerPlanes[ k ][ 1 ] ],
                                       p[ CornerPlanes[ k ][ 2 ] ] ) )
            {
                return false;
            }
        }
        return true;
    }

    bool computeFrustumCentres( const FrustumPlanes& planes, Vector3& nearCentre, Vector3& farCentre )
    {
        Vector3 corners[ 8 ];
        if( !computeFrustumCorners( planes, corners ) )
        {
            return false;
        }
        // Corners 0 to 3 lie on plane 4 and 4 to 7 on plane 5, so the two averages are the centres
        // of those faces; only x, y and z of the outputs are written.
        Vector3 sums[ 2 ] = { vec3( 0, 0, 0 ), vec3( 0, 0, 0 ) };
        for( int k = 0; k < 8; ++k )
        {
            Vector3& sum = sums[ k / 4 ];
            sum = vec3( sum.x + corners[ k ].x, sum.y + corners[ k ].y, sum.z + corners[ k ].z );
        }
        nearCentre.x = sums[ 0 ].x * 0.25f;
        nearCentre.y = sums[ 0 ].y * 0.25f;
        nearCentre.z = sums[ 0 ].z * 0.25f;
        farCentre.x = sums[ 1 ].x * 0.25f;
        farCentre.y = sums[ 1 ].y * 0.25f;
        farCentre.z = sums[ 1 ].z * 0.25f;
        return true;
    }

    bool computeFrustumBounds( const FrustumPlanes& planes, Vector3& minimum, Vector3& maximum )
    {
        Vector3 corners[ 8 ];
        if( !computeFrustumCorners( planes, corners ) )
        {
            return false;
        }
        // Starting from corner 0 keeps the box exact; only x, y and z of the outputs are written.
        Vector3 low = corners[ 0 ];
        Vector3 high = corners[ 0 ];
        for( const Vector3& c : corners )
        {
            low = vec3( std::fmin( low.x, c.x ), std::fmin( low.y, c.y ), std::fmin( low.z, c.z ) );
            high = vec3( std::fmax( high.x, c.x ), std::fmax( high.y, c.y ), std::fmax( high.z, c.z ) );
        }
        minimum.x = low.x;
        minimum.y = low.y;
        minimum.z = low.z;
        maximum.x = high.x;
        maximum.y = high.y;
        maximum.z = high.z;
        return true;
    }

    bool isPointInFrustum( const FrustumPlanes& planes, const Vector3& point )
    {
        for( const Vector4& plane : planes.planes )
        {
            // A point up to 0.001 outside a plane still counts as inside, as in outcode.
            if( planeDistance( plane, point ) > 0.001f )
            {
                return false;
            }
        }
        return true;
    }

    bool boxIntersectsFrustum( const FrustumPlanes& planes, const AxisAlignedBox& box )
    {
        for( const Vector4& plane : planes.planes )
        {
            // The corner farthest inside along the normal.
            const Vector3 corner = vec3( plane.x >= 0.0f ? box.min.x : box.max.x, plane.y >= 0.0f ? box.min.y : box.max.y,
                                         plane.z >= 0.0f ? box.min.z : box.max.z );
            // Conservative: a box is rejected only when even its most-inside corner is at least
            // 1e-4 outside one plane, so a box near a frustum edge can pass without touching it.
            if( planeDistance( plane, corner ) - 1e-4f >= 0.0f )
            {
                return false;
            }
        }
        return true;
    }

    bool frustumOverlapsBox( const FrustumPlanes& planes, const AxisAlignedBox& box )
    {
        // Adds the reverse direction: the box's three axis ranges act as separating planes against
        // the frustum's corners. Example: a box beside a frustum edge may pass every plane test
        // yet have all eight frustum corners below its min x, and is then rejected.
        if( !boxIntersectsFrustum( planes, box ) )
        {
            return false;
        }
        Vector3 corners[ 8 ];
        if( !computeFrustumCorners( planes, corners ) )
        {
            // Without corners the plane test's positive answer stands.
            return true;
        }
        const float boxMin[ 3 ] = { box.min.x, box.min.y, box.min.z };
        const float boxMax[ 3 ] = { box.max.x, box.max.y, box.max.z };
        for( int axis = 0; axis < 3; ++axis )
        {
            bool allBelow = true;
            bool allAbove = true;
            for( const Vector3& c : corners )
            {
                const float value = axis == 0 ? c.x : ( axis == 1 ? c.y : c.z );
                allBelow = allBelow && value < boxMin[ axis ];
                allAbove = allAbove && value > boxMax[ axis ];
            }
            if( allBelow || allAbove )
            {
                return false;
            }
        }
        return true;
    }

    bool isTransformedBoxInFrustum( const FrustumPlanes& planes, const AxisAlignedBox& box, const Matrix43& transform )
    {
        Vector3 corners[ 8 ];
        for( int k = 0; k < 8; ++k )
        {
            // The transform moves the box corners; the planes stay as given.
            transformPoint( corners[ k ], transform, cornerOfBox( box, k ) );
        }
        return overlapsByOutcodes( planes, corners, 8u );
    }

    namespace
    {
        // Whether a side face of other (a quadrilateral of its corners) passes the outcode test against planes.
        bool sideFaceOverlaps( const FrustumPlanes& planes, const FrustumPlanes& other )
        {
            // Corners that cannot be computed count as no overlap.
            Vector3 corners[ 8 ];
            if( !computeFrustumCorners( other, corners ) )
            {
                return false;
            }
            // The four side faces, on planes 2, 1, 3 and 0 in turn; the faces on planes 4 and 5
            // are not tested.
            static constexpr int Faces[ 4 ][ 4 ] = { { 0, 1, 5, 4 }, { 1, 2, 6, 5 }, { 2, 3, 7, 6 }, { 3, 0, 4, 7 } };
            for( const auto& face : Faces )
            {
                const Vector3 quad[ 4 ] = { corners[ face[ 0 ] ], corners[ face[ 1 ] ], corners[ face[ 2 ] ],
                                            corners[ face[ 3 ] ] };
                if( overlapsByOutcodes( planes, quad, 4u ) )
                {
                    return true;
                }
            }
            return false;
        }
    }

    bool frustumsOverlap( const FrustumPlanes& planes, const FrustumPlanes& other )
    {
        // The other way round as well: a frustum wholly inside the other has no face that meets the outer one's
        // planes, only the inner one's faces meet its planes.
        return sideFaceOverlaps( planes, other ) || sideFaceOverlaps( other, planes );
    }

    bool sphereOverlapsFrustum( const FrustumPlanes& planes, const Sphere& sphere, const Vector3 corners[ 8 ] )
    {
        for( const Vector4& plane : planes.planes )
        {
            // The sphere is out when its centre lies more than its radius outside any plane.
            // corners must be the frustum's own eight corners, as from computeFrustumCorners.
            if( sphere.radius < planeDistance( plane, sphere.center ) )
            {
                return false;
            }
        }
        for( int k = 0; k < 8; ++k )
        {
            const Vector3 towards = subtract( corners[ k ], sphere.center );
            const float length = std::sqrt( dot3( towards, towards ) );
            // A corner at the centre gives no direction and is skipped.
            if( length <= FLT_EPSILON )
            {
                continue;
            }
            // The plane touching the sphere on the side of this corner: the frustum misses the sphere when every
            // corner lies beyond it.
            const Vector3 n = vec3( towards.x / length, towards.y / length, towards.z / length );
            // d puts the plane one radius past the centre towards the corner: centre 0, radius 1
            // and corner (3, 0, 0) give n (1, 0, 0) and the plane x = 1.
            const float d = -( dot3( n, sphere.center ) + sphere.radius );
            bool allBeyond = true;
            for( int i = 0; i < 8 && allBeyond; ++i )
            {
                allBeyond = dot3( n, corners[ i ] ) + d > 0.0f;
            }
            if( allBeyond )
            {
                return false;
            }
        }
        return true;
    }

    bool unprojectScreenPoint( Vector3& nearPoint, Vector3& farPoint, const Matrix44& inverseViewProjection,
                               ScreenPixel pixel, ViewportExtent size, ViewportExtent origin )
    {
        // An empty viewport has no pixel to map.
        if( size.x == 0u || size.y == 0u )
        {
            return false;
        }
        const float width = float( size.x );
        const float height = float( size.y );
        // Pixels are taken relative to origin, clamped into the viewport and mapped to -1..1, with
        // y flipped so pixel rows grow downwards. Example: size 800 by 600, origin 0, pixel (400,
        // 150) give nx 0 and ny 0.5.
        const float nx = 2.0f * std::fmin( std::fmax( pixel.x - float( origin.x ), 0.0f ), width ) / width - 1.0f;
        const float ny = 1.0f - 2.0f * std::fmin( std::fmax( pixel.y - float( origin.y ), 0.0f ), height ) / height;
        // The two points are taken at clip z -1 and 1 and divided by their w.
        const Vector4 nearClip = rowTimes( Vector4{ nx, ny, -1.0f, 1.0f }, inverseViewProjection );
        const Vector4 farClip = rowTimes( Vector4{ nx, ny, 1.0f, 1.0f }, inverseViewProjection );
        if( isNearlyZero( nearClip.w ) || isNearlyZero( farClip.w ) )
        {
            return false;
        }
        nearPoint.x = nearClip.x / nearClip.w;
        nearPoint.y = nearClip.y / nearClip.w;
        nearPoint.z = nearClip.z / nearClip.w;
        farPoint.x = farClip.x / farClip.w;
        farPoint.y = farClip.y / farClip.w;
        farPoint.z = farClip.z / farClip.w;
        return true;
    }

    bool computeScreenBoundsOfSphere( RectBounds& out, const Matrix44& projection, const Matrix43& view, float nearPlane,
                                      const Vector3& centre, float radius )
    {
        // Works in view space with +z ahead. A sphere wholly nearer than nearPlane gives false;
        // one that crosses it covers the whole screen, since its tangent lines no longer bound it.
        const Vector3 c = toView( view, centre );
        if( nearPlane > c.z + radius )
        {
            return false;
        }
        if( c.z - radius < nearPlane )
        {
            out = RectBounds{ -1.0f, -1.0f, 1.0f, 1.0f };
            return true;
        }
        float lowX;
        float highX;
        float lowY;
        float highY;
        // x and y are handled separately in their planes through the view axis, giving the
        // tangents a / z of the outline's edges.
        tangentRange( &lowX, &highX, c.x, c.z, radius );
        tangentRange( &lowY, &highY, c.y, c.z, radius );
        // Clip x = x m00 + z m20 over w = z: a / z maps linearly to device coordinates.
        const float x0 = projection.rows[ 0 ].x * lowX + projection.rows[ 2 ].x;
        const float x1 = projection.rows[ 0 ].x * highX + projection.rows[ 2 ].x;
        const float y0 = projection.rows[ 1 ].y * lowY + projection.rows[ 2 ].y;
        const float y1 = projection.rows[ 1 ].y * highY + projection.rows[ 2 ].y;
        out = RectBounds{ clampUnit( std::fmin( x0, x1 ) ), clampUnit( std::fmin( y0, y1 ) ),
                          clampUnit( std::fmax( x0, x1 ) ), clampUnit( std::fmax( y0, y1 ) ) };
        return true;
    }

    bool computeScreenBoundsOfSphereApproximately( RectBounds& out, const Matrix44& projection, const Matrix43& view,
                                                   float nearPlane, const Vector3& centre, float radius )
    {
        // Projects the centre and a point one radius away in x and y at the same depth, and uses
        // their screen distance as half extents; unlike computeScreenBoundsOfSphere, crossing the
        // near plane does not widen the result to the whole screen.
        const Vector3 c = toView( view, centre );
        if( nearPlane > c.z + radius )
        {
            return false;
        }
        float x = 0.0f;
        float y = 0.0f;
        float ex = 0.0f;
        float ey = 0.0f;
        if( !projectToScreen( &x, &y, projection, c ) ||
            !projectToScreen( &ex, &ey, projection, vec3( c.x + radius, c.y + radius, c.z ) ) )
        {
            return false;
        }
        const float dx = std::fabs( ex - x );
        const float dy = std::fabs( ey - y );
        out = RectBounds{ clampUnit( x - dx ), clampUnit( y - dy ), clampUnit( x + dx ), clampUnit( y + dy ) };
        return true;
    }

    bool computeScreenBoundsOfSegment( RectBounds& out, const Matrix44& projection, const Matrix43& view,
                                       const Vector2& offsets, float nearPlane, const Vector3& p, const Vector3& q,
                                       float radius )
    {
        Vector3 ends[ 2 ] = { toView( view, p ), toView( view, q ) };
        // False only when both ends, even moved a radius further, are nearer than nearPlane.
        if( ends[ 0 ].z + radius < nearPlane && ends[ 1 ].z + radius < nearPlane )
        {
            return false;
        }
        // Starting inverted at (1, 1, -1, -1) keeps minX and minY at most 1 and maxX and maxY at
        // least -1.
        RectBounds bounds = { 1.0f, 1.0f, -1.0f, -1.0f };
        for( Vector3& end : ends )
        {
            // An end nearer than nearPlane is moved onto it, so it projects as if on the near
            // plane instead of across the eye.
            end.z = std::fmax( end.z, nearPlane );
            float x = 0.0f;
            float y = 0.0f;
            if( !projectToScreen( &x, &y, projection, end ) )
            {
                return false;
            }
            bounds.minX = std::fmin( bounds.minX, x );
            bounds.minY = std::fmin( bounds.minY, y );
            bounds.maxX = std::fmax( bounds.maxX, x );
            bounds.maxY = std::fmax( bounds.maxY, y );
        }
        // Each side is widened by radius times the matching component of offsets and then clamped
        // to -1..1.
        out = RectBounds{ clampUnit( bounds.minX - radius * offsets.x ), clampUnit( bounds.minY - radius * offsets.y ),
                          clampUnit( bounds.maxX + radius * offsets.x ), clampUnit( bounds.maxY + radius * offsets.y ) };
        return true;
    }
}
