#pragma once

// A horizontal grid of wind vectors that follows the viewer: effects and waves stamp wind into it, every frame it
// spreads and fades, and presentation code samples it. A module of the game client; the server never creates one.

#include "dataschema/sources/global/reflection_declaration.h"
#include "math/sources/global/math_types.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    class MemoryAllocator;

    struct alignas( 16 ) WindField
    {
        uint64_t width;  // cells along x, a multiple of 4
        uint64_t depth;  // cells along z, a multiple of 4
        float cellSize;
        float inverseCellSize;
        // The corner of cell (0, 0); y is the reference height of the attenuation.
        Vector3 origin;
        // Row-major: cell (ix, iz) is element ix + width x iz.
        float* pX;
        float* pY;
        float* pZ;

        // Width and depth are rounded down to a multiple of 4 (3 gives an empty field whose samples are all
        // outside); the grids are not cleared. Null when an allocation fails (nothing stays allocated).
        static WindField* create( MemoryAllocator* pAllocator, uint64_t width, uint64_t depth, float cellSize );
        static void destroy( MemoryAllocator* pAllocator, WindField* pField );
        static void clear( WindField* pField );

        // Adds vector to every cell with ix in [cx - r + 1, cx + r) and iz in [cz - r + 1, cz + r) around the
        // position's cell, clipped to the grid: r = 1 is one cell, r = 2 a square of 3 x 3.
        static void addWind( WindField* pField, const Vector3& position, const Vector3& vector, int32_t radius );
        // Every component times 1 - 4 x step; a step of 0.25 s or more clears the field.
        static void decay( WindField* pField, float timeStep );
        // Interior cells take part of their four neighbours' mean (rate) and lose a fraction (damping); in place,
        // rows in order, so updated cells feed their later neighbours. Border cells stay.
        static void diffuse( WindField* pField, float rate, float damping );
        // Moves the grid by whole cells so that the position lies in cell (0, 0)'s row and column again, keeping
        // the wind at its world position; cells that scroll in are cleared. origin.y becomes the position's y.
        static void recenter( WindField* pField, const Vector3& position );

        // False (out untouched) outside the grid; else the cell's vector times the height attenuation.
        static bool sample( const WindField* pField, const Vector3& position, Vector3& out );
        static float sampleX( const WindField* pField, float x, float y, float z );
        static float sampleY( const WindField* pField, float x, float y, float z );
        static float sampleZ( const WindField* pField, float x, float y, float z );
        static Vector3 getOrigin( const WindField* pField );
    };
    static_assert( offsetof( WindField, cellSize ) == 16u && offsetof( WindField, origin ) == 32u );
    static_assert( offsetof( WindField, pX ) == 48u && sizeof( WindField ) == 80u );

    // A cone-shaped push stamped from an owner's transform.
    struct WindEffectDefinition
    {
        Vector3 direction;
        float angle = 1.57f;  // full opening angle, radians
        float intensity = 1.0f;
        Vector3 offset;  // relative to the owner's transform
        int32_t radius;  // in cells
    };
    static_assert( sizeof( WindEffectDefinition ) == 64u );
    static_assert( offsetof( WindEffectDefinition, angle ) == 16u &&
                   offsetof( WindEffectDefinition, intensity ) == 20u );
    static_assert( offsetof( WindEffectDefinition, offset ) == 32u && offsetof( WindEffectDefinition, radius ) == 48u );

    enum WindWaveType : int32_t
    {
        WindWaveType_Directional = 0,
        WindWaveType_Radial = 1,
    };

    struct WindWave
    {
        int32_t type;  // a WindWaveType
        float directionX;
        float directionZ;
        float frequency;
        float amplitude;
        float speed;
        float coneAngle;  // radians
        float innerRadius;
        float falloff;
    };
    static_assert( sizeof( WindWave ) == 36u && offsetof( WindWave, falloff ) == 32u );

    constexpr uint64_t MaximumWindWaveCount = 4u;

    struct WindWaveSet
    {
        uint64_t width;  // of the lattice, in world units
        uint64_t depth;
        float centerX;
        float centerZ;
        WindWave waves[ MaximumWindWaveCount ];
        float phases[ MaximumWindWaveCount ];  // advanced by applyWindWaves
        uint64_t waveCount;                    // at most 4; more are ignored
    };
    static_assert( offsetof( WindWaveSet, waves ) == 24u && offsetof( WindWaveSet, phases ) == 168u );
    static_assert( offsetof( WindWaveSet, waveCount ) == 184u && sizeof( WindWaveSet ) == 192u );

    // Adds intensity along the directions from the effect's centre cell that lie inside its cone, over a square of
    // (2 radius + 1) cells. Points are row vectors of the transform.
    void applyWindEffect( WindField* pField, const WindEffectDefinition& effect, const Matrix43& transform );
    // Advances the waves' phases and stamps every lattice point; nothing at all without a field.
    void applyWindWaves( WindField* pField, WindWaveSet& waves, float timeStep );

    // The attenuation of a sample at height y: full from origin.y - 1 to origin.y + 4, none below origin.y - 2 and
    // above origin.y + 5.
    float getWindHeightAttenuation( const WindField* pField, float y );

    // The samplers in the untyped form that effect code binds a vector field by (a WindField behind pField; null
    // samples 0).
    float sampleWindFieldX( const void* pField, float x, float y, float z );
    float sampleWindFieldZ( const void* pField, float x, float y, float z );

    // Registers the module's reflected types (WindEffectDefinition, WindWaveType).
    bool registerWindReflectionTypes();

    QUOR_REFLECT_ENUM( WindWaveType, QUOR_ENUM_NAMED_VALUE( "Directional", WindWaveType_Directional ),
                       QUOR_ENUM_NAMED_VALUE( "Radial", WindWaveType_Radial ) );
    QUOR_REFLECT_STRUCT( WindEffectDefinition, QUOR_MEMBER( direction ),
                         QUOR_MEMBER_WITH( angle, ReflectionMemberFlag_HasDefault, 1.57f, 0.0f, 0.0f ),
                         QUOR_MEMBER_WITH( intensity, ReflectionMemberFlag_HasDefault, 1.0f, 0.0f, 0.0f ),
                         QUOR_MEMBER( offset ), QUOR_MEMBER( radius ) );
}  // namespace quor
