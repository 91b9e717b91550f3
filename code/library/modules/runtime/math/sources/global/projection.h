#pragma once

#include "math/sources/global/math_types.h"

#include <cstdint>

namespace quor
{
    enum ProjectionKind : uint32_t
    {
        ProjectionKind_Perspective = 0,            // aspect, near, far, vertical field of view
        ProjectionKind_Orthographic = 1,           // left, right, bottom, top, near, far
        ProjectionKind_WindowPerspective = 2,      // near, far, then the window's left, right, bottom, top at near
        ProjectionKind_OffCentrePerspective = 3,   // left, right, bottom, top (at near), near, far
        ProjectionKind_Matrix = 4,                 // a Matrix44
    };

    enum ScreenRotation : uint32_t
    {
        ScreenRotation_None = 0,
        ScreenRotation_90 = 1,
        ScreenRotation_180 = 2,
        ScreenRotation_270 = 3,
    };

    struct ProjectionParameters
    {
        uint32_t kind;
        float values[ 16 ];
        uint32_t screenRotation;  // of the clip-space x/y plane
    };
    static_assert( sizeof( ProjectionParameters ) == 72u );

    // Kind 0, field of view pi / 4, aspect 4 / 3, near 1, far 1000, no screen rotation.
    void makeDefaultProjection( ProjectionParameters& out );
    void setPerspective( ProjectionParameters& out, float fieldOfView, float aspect, float nearPlane, float farPlane );
    void setOrthographic( ProjectionParameters& out, float left, float right, float bottom, float top, float nearPlane,
                          float farPlane );
    void setOffCentrePerspective( ProjectionParameters& out, float left, float right, float bottom, float top,
                                  float nearPlane, float farPlane );
    void setWindowPerspective( ProjectionParameters& out, float left, float right, float bottom, float top,
                               float nearPlane, float farPlane );
    void setProjectionMatrix( ProjectionParameters& out, const Matrix44& matrix );
    // Writes the perspective field of view whatever the kind.
    void setFieldOfView( ProjectionParameters& params, float fieldOfView );
    // Kinds 0 to 3; other kinds are left alone and read as 0.
    void setNearPlane( ProjectionParameters& params, float nearPlane );
    void setFarPlane( ProjectionParameters& params, float farPlane );
    float getNearPlane( const ProjectionParameters& params );
    float getFarPlane( const ProjectionParameters& params );

    // Row vectors, +z forward, clip depth 0 at near and 1 at far, then the screen rotation. A kind outside 0 to 4
    // ends the process (mathFatalError).
    Matrix44& makeProjectionMatrix( Matrix44& out, const ProjectionParameters& params );
    Matrix44& makePerspectiveMatrix( Matrix44& out, float fieldOfView, float aspect, float nearPlane, float farPlane );
    Matrix44& makeOrthographicMatrix( Matrix44& out, float left, float right, float bottom, float top, float nearPlane,
                                      float farPlane );
    // Looking down -z: z = -near maps to 0 and z = -far to 1.
    Matrix44& makeOrthographicMatrixNegativeZ( Matrix44& out, float left, float right, float bottom, float top,
                                               float nearPlane, float farPlane );
    Matrix44& makeOffCentrePerspectiveMatrix( Matrix44& out, float left, float right, float bottom, float top,
                                              float nearPlane, float farPlane );
    Matrix44& makeWindowPerspectiveMatrix( Matrix44& out, float left, float right, float bottom, float top,
                                           float nearPlane, float farPlane );
    // The part of a perspective projection seen through a normalised sub-rectangle of its window (x and y from the
    // bottom left, 0 to 1), widened or narrowed by the ratio of targetAspect to the projection's aspect; written as
    // a window perspective. Another kind ends the process (mathFatalError).
    void getPerspectiveWindow( const ProjectionParameters& params, const Rect& window, float targetAspect,
                               ProjectionParameters& out );

    // Frustum planes {normal, d}, normals pointing out: 0 left, 1 right, 2 bottom, 3 top, 4 near, 5 far. Corner k
    // lies on planes (0 or 1, 4 or 5, 2 or 3) in the order (0,4,2), (1,4,2), (1,4,3), (0,4,3), (0,5,2), (1,5,2),
    // (1,5,3), (0,5,3): the corner order of a box.
    struct FrustumPlanes
    {
        Vector4 planes[ 6 ];
    };

    class Camera
    {
      public:
        Camera();

        void setWorldTransform( const Matrix43& transform );
        void setProjection( const ProjectionParameters& projection );
        const Matrix43& getViewTransform();
        void updateViewTransform();
        const FrustumPlanes& getFrustumPlanes();
        void updateFrustumPlanes();
        void getViewProjectionMatrix( Matrix44& out );

        const Matrix43& getWorldTransform() const { return m_worldTransform; }
        const ProjectionParameters& getProjection() const { return m_projection; }

      private:
        Matrix43 m_worldTransform;
        ProjectionParameters m_projection;
        Matrix43 m_viewTransform;
        FrustumPlanes m_frustumPlanes;
        bool m_viewDirty;
        bool m_frustumDirty;
    };

    // The clip-space box unprojected through the inverse of view x projection; false when that is singular.
    bool computeCameraFrustumPlanes( FrustumPlanes& out, const Matrix43& view, const ProjectionParameters& params );
    // Each plane through three of the corners (box corner order); a degenerate plane stays all zero.
    void computePlanesFromCorners( FrustumPlanes& out, const Vector3 corners[ 8 ] );
    void computePlanesFromCorners( FrustumPlanes& out, const BoxCorners& corners );
    void computeBoxPlanes( FrustumPlanes& out, const AxisAlignedBox& box );
    // A pyramid from the apex through four edge points (bottom left, bottom right, top right, top left), cut at the
    // fractions near and far of the way from the apex to the edge points.
    void computePyramidPlanes( FrustumPlanes& out, const Vector3& apex, const Vector3 edgePoints[ 4 ], float nearPlane,
                               float farPlane );
    // False (planes unchanged) when the transform cannot be inverted.
    bool transformPlanes( FrustumPlanes& planes, const Matrix43& transform );
    bool computeFrustumCorners( const FrustumPlanes& planes, Vector3 corners[ 8 ] );
    bool computeFrustumCentres( const FrustumPlanes& planes, Vector3& nearCentre, Vector3& farCentre );
    bool computeFrustumBounds( const FrustumPlanes& planes, Vector3& minimum, Vector3& maximum );
    // Points up to 0.001 outside a plane still count as inside.
    bool isPointInFrustum( const FrustumPlanes& planes, const Vector3& point );
    bool boxIntersectsFrustum( const FrustumPlanes& planes, const AxisAlignedBox& box );
    bool frustumOverlapsBox( const FrustumPlanes& planes, const AxisAlignedBox& box );
    bool isTransformedBoxInFrustum( const FrustumPlanes& planes, const AxisAlignedBox& box, const Matrix43& transform );
    // A side face of either frustum that has a corner inside the other, or whose corners share no outside plane.
    bool frustumsOverlap( const FrustumPlanes& planes, const FrustumPlanes& other );
    bool sphereOverlapsFrustum( const FrustumPlanes& planes, const Sphere& sphere, const Vector3 corners[ 8 ] );

    struct ScreenPixel
    {
        float x;
        float y;
    };

    struct ViewportExtent
    {
        uint32_t x;
        uint32_t y;
    };

    // The points on the near (clip z -1) and far (clip z 1) planes under a pixel; false when either has w nearly 0
    // or the viewport is empty.
    bool unprojectScreenPoint( Vector3& nearPoint, Vector3& farPoint, const Matrix44& inverseViewProjection,
                               ScreenPixel pixel, ViewportExtent size, ViewportExtent origin );
    // Normalised device bounds of a sphere: false when it lies wholly in front of the near distance, the whole
    // screen when the near distance cuts it, else the bounds from its tangent planes, clamped to [-1, 1].
    bool computeScreenBoundsOfSphere( RectBounds& out, const Matrix44& projection, const Matrix43& view, float nearPlane,
                                      const Vector3& centre, float radius );
    // The projected centre plus and minus the projected radius.
    bool computeScreenBoundsOfSphereApproximately( RectBounds& out, const Matrix44& projection, const Matrix43& view,
                                                   float nearPlane, const Vector3& centre, float radius );
    // The bounds of the projected ends (each held at least at the near distance), widened by radius x offsets.
    bool computeScreenBoundsOfSegment( RectBounds& out, const Matrix44& projection, const Matrix43& view,
                                       const Vector2& offsets, float nearPlane, const Vector3& p, const Vector3& q,
                                       float radius );
}
