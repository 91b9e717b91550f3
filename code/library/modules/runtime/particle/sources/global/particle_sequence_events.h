#pragma once

// The records by which other data starts particle effects: the spawn data a particle can be created with, and the
// sequence events that start an effect from a timeline (an effect resource of its own, or one looked up by name on
// the source or target entity). The particle module only defines them; sequence playback and the effect owners
// read them.

#include "particle/sources/global/particle_resources.h"

#include "math/sources/global/math_types.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    struct ParticleSpawnData
    {
        float3 position;
        float3 direction;
        float3 color;
        float3 size;
        float speed;
        float lifetime;
        float4 rotation;
        float distance;
    };
    static_assert( sizeof( ParticleSpawnData ) == 76u && offsetof( ParticleSpawnData, speed ) == 48u &&
                   offsetof( ParticleSpawnData, rotation ) == 56u && offsetof( ParticleSpawnData, distance ) == 72u );

    enum ParticleLightType : int32_t
    {
        ParticleLightType_None = 0,
        ParticleLightType_PointLight = 1,
        ParticleLightType_LineLight = 2,
        ParticleLightType_Count = 3,
    };

    enum ParticlePosition : int32_t
    {
        ParticlePosition_Source = 0,
        ParticlePosition_Target = 1,
        ParticlePosition_Voxel = 2,
        ParticlePosition_Invalid = 3,
    };

    enum ParticleOrientation : int32_t
    {
        ParticleOrientation_Start = 0,
        ParticleOrientation_End = 1,
        ParticleOrientation_StartToEnd = 2,
        ParticleOrientation_EndToStart = 3,
    };

    struct ParticleEffectSequenceEventData
    {
        ParticleEffectDefinitionHandle effectResourceHandle;
        ParticlePosition startPosition;
        ParticlePosition endPosition;
        ParticleOrientation orientation;
        const char* boneName;
        bool overwriteBoneFromGameplayEvent;  // the gameplay event that plays the sequence names the bone
        Matrix43 offset;
        float strength;
        float range;
        float width;
        bool scaleFromEntity;
        bool updateLight;
        float3 color;
    };

    // Every sequence event record starts with its frame, its duration (frames of 1/60 s) and its type.
    struct ParticleSequenceEventHeader
    {
        uint16_t time;
        uint16_t duration;
        uint32_t type;
    };
    static_assert( sizeof( ParticleSequenceEventHeader ) == 8u );

    struct ParticleEffectSequenceEvent
    {
        ParticleSequenceEventHeader header;
        ParticleEffectSequenceEventData data;
    };

    enum ExternParticleEffectSource : int32_t
    {
        ExternParticleEffectSource_SourceEntity = 0,
        ExternParticleEffectSource_TargetEntity = 1,
    };

    // Starts the effect the source or target entity lists under a name.
    struct ExternParticleEffectSequenceEvent
    {
        ParticleSequenceEventHeader header;
        ExternParticleEffectSource externSource;
        const char* lookupName;
    };
}  // namespace quor
