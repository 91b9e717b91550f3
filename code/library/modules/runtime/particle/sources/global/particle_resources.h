#pragma once

// The particle effect resources: an effect definition ("PEDD") lists emitters, each naming an emitter definition
// ("PEMD") and the particle definitions ("PARD") of its particle types. All three are generic resources read in place;
// every behaviour they carry is a ParticleFunction. The runtime runs those functions over memory it sizes from the
// definitions, so each resource is checked when it loads (its records inside its sections, its functions within
// their own spaces) and an effect again once its definitions are present (every function against the exact
// spaces its caller binds).

#include "particle/sources/global/particle_function.h"
#include "particle/sources/global/particle_function_validation.h"

#include "base/sources/global/error.h"
#include "math/sources/global/math_types.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    struct ResourceSectionBlocks;
    struct ResourceSystem;
    struct ResourceLoadRequest;

    constexpr uint32_t ParticleEffectDefinitionResourceType = 0x44444550u;   // "PEDD"
    constexpr uint32_t ParticleEmitterDefinitionResourceType = 0x444d4550u;  // "PEMD"
    constexpr uint32_t ParticleDefinitionResourceType = 0x44524150u;         // "PARD"
    // The only version of the compiled functions this interpreter runs.
    constexpr uint8_t ParticleCodeVersion = 4u;
    // The context floats the runtime itself reads and writes (pos up to isRunning).
    constexpr uint32_t MinParticleEffectContextSize = 20u;

    struct ParticleEffectDefinition;
    struct ParticleEmitterDefinition;
    struct ParticleDefinition;

    // A loaded generic resource is one pointer to its record; a handle points to that pointer.
    struct ParticleEffectDefinitionGenericResource
    {
        const ParticleEffectDefinition* pData;
    };
    struct ParticleEmitterDefinitionGenericResource
    {
        const ParticleEmitterDefinition* pData;
    };
    struct ParticleDefinitionGenericResource
    {
        const ParticleDefinition* pData;
    };
    using ParticleEffectDefinitionHandle = const ParticleEffectDefinitionGenericResource*;
    using ParticleEmitterDefinitionHandle = const ParticleEmitterDefinitionGenericResource*;
    using ParticleDefinitionHandle = const ParticleDefinitionGenericResource*;
    // Render resources of the renderer, which the particle module only passes on.
    using MaterialHandle = const void*;
    using ModelHandle = const void*;

    using SpawnDataSlotIndexChunk = Uint8ChunkAligned16;
    using ParticleArgumentSlotIndexChunk = Uint8ChunkAligned16;

    struct LoopData
    {
        float start;
        float end;
        bool isLooped;
    };
    static_assert( sizeof( LoopData ) == 12u && offsetof( LoopData, isLooped ) == 8u );

    struct ParticleSpawnEvent
    {
        float time;
        ds::DynamicArray< const FloatChunkAligned16 > valueChunks;
        uint8_t valueCount;  // the Argument space of the emit functions
    };
    static_assert( sizeof( ParticleSpawnEvent ) == 32u && offsetof( ParticleSpawnEvent, valueChunks ) == 8u &&
                   offsetof( ParticleSpawnEvent, valueCount ) == 24u );

    struct ParticleStateModificationEvent
    {
        float time;
        ParticleFunction stateChange;  // runs once on the emitter state when its time is passed
    };
    static_assert( sizeof( ParticleStateModificationEvent ) == 48u &&
                   offsetof( ParticleStateModificationEvent, stateChange ) == 8u );

    struct ParticleSpawnSequence
    {
        ds::DynamicArray< const ParticleSpawnEvent > spawnEvents;               // sorted by time
        ds::DynamicArray< const ParticleStateModificationEvent > stateChanges;  // sorted by time
        float length;                                                           // seconds
        LoopData loopData;
    };
    static_assert( sizeof( ParticleSpawnSequence ) == 48u && offsetof( ParticleSpawnSequence, stateChanges ) == 16u &&
                   offsetof( ParticleSpawnSequence, length ) == 32u && offsetof( ParticleSpawnSequence, loopData ) == 36u );

    // A timeline of sequence events as the game's sequence playback reads it: its events (each record starts with
    // u16 frame, u16 duration, u32 type), its length in frames of 1/60 s and a debug text.
    struct ParticleEventSequenceRecord
    {
        ds::DynamicArray< const void* const > events;
        uint16_t length;
        const char* dbgDescription;
    };
    static_assert( sizeof( ParticleEventSequenceRecord ) == 32u &&
                   offsetof( ParticleEventSequenceRecord, length ) == 16u &&
                   offsetof( ParticleEventSequenceRecord, dbgDescription ) == 24u );

    struct EventSequenceData
    {
        ParticleEventSequenceRecord sequenceData;
        LoopData loopData;
    };
    static_assert( sizeof( EventSequenceData ) == 48u && offsetof( EventSequenceData, loopData ) == 32u );

    struct ParticleTypeParameters
    {
        ParticleDefinitionHandle particleDefinitionHandle;
        MaterialHandle material;  // without material or model: no standard render data
        ModelHandle model;
        float maxParticleSize;    // half of it pads the effect's bounds around particle positions
        ParticleFunction parameterInitFunction;
        ParticleAnimationIndexTable animationIndices;
        uint32_t customRenderDataType;  // 0: standard render instances
    };
    static_assert( sizeof( ParticleTypeParameters ) == 104u );
    static_assert( offsetof( ParticleTypeParameters, material ) == 8u && offsetof( ParticleTypeParameters, model ) == 16u &&
                   offsetof( ParticleTypeParameters, maxParticleSize ) == 24u &&
                   offsetof( ParticleTypeParameters, parameterInitFunction ) == 32u &&
                   offsetof( ParticleTypeParameters, animationIndices ) == 72u &&
                   offsetof( ParticleTypeParameters, customRenderDataType ) == 96u );

    struct ParticleEmitterParameters
    {
        ParticleEmitterDefinitionHandle emitterDefinitionHandle;
        ds::DynamicArray< const ParticleTypeParameters > particleTypeParameters;
        ParticleSpawnSequence spawnSequence;
        ParticleFunction parameterInitFunction;  // the emitter's uniforms, before each use of the emitter
        ParticleAnimationIndexTable animationIndices;
        uint32_t sortKey;  // render items of particle type i carry sortKey + i
        bool sortParticles;
        bool positiveLogic;
        uint32_t conditionMask;  // 0: the emitter always runs
    };
    static_assert( sizeof( ParticleEmitterParameters ) == 152u );
    static_assert( offsetof( ParticleEmitterParameters, particleTypeParameters ) == 8u &&
                   offsetof( ParticleEmitterParameters, spawnSequence ) == 24u &&
                   offsetof( ParticleEmitterParameters, parameterInitFunction ) == 72u &&
                   offsetof( ParticleEmitterParameters, animationIndices ) == 112u &&
                   offsetof( ParticleEmitterParameters, sortKey ) == 136u &&
                   offsetof( ParticleEmitterParameters, sortParticles ) == 140u &&
                   offsetof( ParticleEmitterParameters, positiveLogic ) == 141u &&
                   offsetof( ParticleEmitterParameters, conditionMask ) == 144u );

    struct alignas( 16 ) ParticleEffectDefinition
    {
        ds::DynamicArray< const ParticleEmitterParameters > emitterParameters;  // in update order
        ds::DynamicArray< const ParticleAnimation > animations;
        ds::DynamicArray< const EventSequenceData > eventSequences;
        uint8_t contextSize;  // floats of the EffectContext space
        uint8_t emitterConditionMaskContextSlotIndex;
        uint8_t particleCodeVersion;
        bool receiveEffectLight;
        AxisAlignedBox maxBoundingBox;  // in the effect's own frame
    };
    static_assert( sizeof( ParticleEffectDefinition ) == 96u && alignof( ParticleEffectDefinition ) == 16u );
    static_assert( offsetof( ParticleEffectDefinition, animations ) == 16u &&
                   offsetof( ParticleEffectDefinition, eventSequences ) == 32u &&
                   offsetof( ParticleEffectDefinition, contextSize ) == 48u &&
                   offsetof( ParticleEffectDefinition, emitterConditionMaskContextSlotIndex ) == 49u &&
                   offsetof( ParticleEffectDefinition, particleCodeVersion ) == 50u &&
                   offsetof( ParticleEffectDefinition, receiveEffectLight ) == 51u &&
                   offsetof( ParticleEffectDefinition, maxBoundingBox ) == 64u );

    struct ParticleEmitterDefinition
    {
        uint32_t stateSize;     // floats of emitter state
        uint32_t uniformsSize;  // floats of emitter uniforms
        uint8_t particleTypeCount;
        ds::DynamicArray< const SpawnDataSlotIndexChunk > onEmitSpawnDataSlotIndices;
        uint8_t onEmitSpawnDataSlotCount;
        ParticleFunction initFunction;
        ParticleFunction updateFunction;
        ParticleFunction onEmitPrologueFunction;
        ParticleFunction onEmitLoopCountsFunction;
        ds::DynamicArray< const ParticleFunction > onEmitParticleInitFunctions;  // one per particle type
        ds::DynamicArray< const ParticleAnimation > animations;                  // not read by the runtime
    };
    static_assert( sizeof( ParticleEmitterDefinition ) == 232u );
    static_assert( offsetof( ParticleEmitterDefinition, particleTypeCount ) == 8u &&
                   offsetof( ParticleEmitterDefinition, onEmitSpawnDataSlotIndices ) == 16u &&
                   offsetof( ParticleEmitterDefinition, onEmitSpawnDataSlotCount ) == 32u &&
                   offsetof( ParticleEmitterDefinition, initFunction ) == 40u &&
                   offsetof( ParticleEmitterDefinition, updateFunction ) == 80u &&
                   offsetof( ParticleEmitterDefinition, onEmitPrologueFunction ) == 120u &&
                   offsetof( ParticleEmitterDefinition, onEmitLoopCountsFunction ) == 160u &&
                   offsetof( ParticleEmitterDefinition, onEmitParticleInitFunctions ) == 200u &&
                   offsetof( ParticleEmitterDefinition, animations ) == 216u );

    enum ParticleFunctionSlot : uint32_t
    {
        ParticleFunctionSlot_ParticleInit = 0u,
        ParticleFunctionSlot_ParticleUpdate = 1u,
        ParticleFunctionSlot_ParticleRender = 2u,
        ParticleFunctionSlot_Count = 3u,
    };

    struct ParticleDefinition
    {
        uint32_t stateSize;       // floats per particle (the ParticleState columns)
        uint32_t uniformsSize;    // floats of the particle type's uniforms
        uint32_t lifeStateIndex;  // a particle whose value there is not above 0 is removed
        ds::DynamicArray< const ParticleArgumentSlotIndexChunk > particleInitArgumentSlotIndices;
        uint8_t particleInitArgumentSlotCount;
        ParticleFunction functions[ ParticleFunctionSlot_Count ];
        uint32_t renderInstanceDataSize;  // bytes per particle written by the render function
        ds::DynamicArray< const ParticleAnimation > animations;  // not read by the runtime
    };
    static_assert( sizeof( ParticleDefinition ) == 184u );
    static_assert( offsetof( ParticleDefinition, lifeStateIndex ) == 8u &&
                   offsetof( ParticleDefinition, particleInitArgumentSlotIndices ) == 16u &&
                   offsetof( ParticleDefinition, particleInitArgumentSlotCount ) == 32u &&
                   offsetof( ParticleDefinition, functions ) == 40u &&
                   offsetof( ParticleDefinition, renderInstanceDataSize ) == 160u &&
                   offsetof( ParticleDefinition, animations ) == 168u );

    enum ParticleEmitterMask : uint32_t
    {
        ParticleEmitterMask_Timeout = 1u,
    };

    // The EffectContext space: the runtime writes orientation and isRunning and reads pos and the rotation rows.
    struct ParticleEffectBaseContext
    {
        float3 pos;
        float3 color;
        float3 rotX;
        float3 rotY;
        float3 rotZ;
        float4 orientation;  // quaternion of the rows above
        float isRunning;     // 1 while the effect runs, 0 once it is told to stop
        float opacity;
    };
    static_assert( sizeof( ParticleEffectBaseContext ) == 84u && offsetof( ParticleEffectBaseContext, rotX ) == 24u &&
                   offsetof( ParticleEffectBaseContext, orientation ) == 60u &&
                   offsetof( ParticleEffectBaseContext, isRunning ) == 76u );

    struct ParticleEffectContext : ParticleEffectBaseContext
    {
        float3 targetPos;
        float strength;
        uint32_t particleEmitterMask;  // ParticleEmitterMask bits
        float width;
        float range;
        float3 cameraPos;
        float4 cameraOrientation;
        float3 combinedColor;
        float ambientOcclusion;
        float effectValue;
    };
    // The extension's offsets count from the base's start, as the content tools lay the context out.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
    static_assert( sizeof( ParticleEffectContext ) == 160u && offsetof( ParticleEffectContext, targetPos ) == 84u &&
                   offsetof( ParticleEffectContext, particleEmitterMask ) == 100u &&
                   offsetof( ParticleEffectContext, cameraPos ) == 112u &&
                   offsetof( ParticleEffectContext, cameraOrientation ) == 124u &&
                   offsetof( ParticleEffectContext, ambientOcclusion ) == 152u &&
                   offsetof( ParticleEffectContext, effectValue ) == 156u );
    // The float slot of particleEmitterMask, the standard emitter condition slot.
    constexpr uint32_t ParticleEffectContextMaskSlot = offsetof( ParticleEffectContext, particleEmitterMask ) / 4u;
#pragma GCC diagnostic pop

    // A context with the defaults of its fields (isRunning, opacity, strength, width, range, ambientOcclusion,
    // effectValue 1; everything else 0).
    ParticleEffectContext makeDefaultParticleEffectContext();

    // Emitter condition with the mask value of the context: a mask of 0 always runs; positive logic runs when every
    // bit of the mask is set, negative logic when not every one is.
    bool isEmitterEnabled( const ParticleEmitterParameters& emitterParameters, uint32_t maskValue );

    // The checks the resource system runs when a resource of each type loads (answer 6 "corrupt data" with one
    // "[particle] " trace naming the resource kind and the fault): the record and every array, chunk table and
    // event it reaches lie in its sections; the counts fit their tables; every function passes
    // findParticleFunctionFault against the spaces its own record sizes (what belongs to the effect is bounded by
    // what the effect can give: 255 context floats, any table slot). An effect definition of another code version is
    // refused with "[particle] Incompatible particle code version! got %d but expected %d\n".
    ErrorId checkParticleEffectDefinitionResource( const void* pRoot, const ResourceSectionBlocks& sections );
    ErrorId checkParticleEmitterDefinitionResource( const void* pRoot, const ResourceSectionBlocks& sections );
    ErrorId checkParticleDefinitionResource( const void* pRoot, const ResourceSectionBlocks& sections );

    // Tells whether a handle is the record of a loaded resource of a type. A reference to a resource that did not
    // load keeps the bytes the package stored, and one of another type would be read as the wrong record: a handle
    // is read only after its resolver said yes.
    struct ParticleDefinitionResolver
    {
        void* pContext;
        bool ( *isLoadedRecord )( void* pContext, const void* pHandle, uint32_t typeCode );
    };

    // The effect with its definitions, as the runtime will run it: every emitter and particle type names a loaded
    // definition of its type (asked of the resolver; without one the handles are trusted); the type counts agree;
    // the context holds at least the runtime's 20 floats and the mask slot; every animation index table points into
    // the effect's curves; every function of the effect and of its definitions passes findParticleFunctionFault
    // against the spaces bound for it. 6 "corrupt data" with one "[particle] " trace otherwise. The effect's own
    // records are trusted to lie in its sections (its load check).
    ErrorId validateParticleEffectDefinition( const ParticleEffectDefinition* pEffect,
                                              const ParticleDefinitionResolver* pResolver );

    // Told of one function with the spaces its caller binds and the index table it reads curves through.
    using ParticleFunctionVisitor = void ( * )( void* pContext, const ParticleFunction& function,
                                                const ParticleFunctionBindings& bindings,
                                                const ParticleAnimationIndexTable* pIndexTable );
    // Every function of an effect that validateParticleEffectDefinition accepted, its definitions' included, in
    // emitter order; 6 (nothing more visited) at the first one that does not fit its spaces.
    ErrorId visitParticleEffectFunctions( const ParticleEffectDefinition* pEffect, ParticleFunctionVisitor visitor,
                                          void* pContext );

    // Registers the three types as generic types whose resources pass the checks above before anyone can reach
    // them (a refused one resolves to no record). The content format of each is the given one.
    ErrorId registerParticleResourceTypes( ResourceSystem* pSystem, uint32_t effectFormat, uint32_t emitterFormat,
                                           uint32_t particleFormat );

    // Waits without time for a "PEDD" load request: 42 while it runs. A loaded effect that fails
    // validateParticleEffectDefinition is released again and refused with 6; any other failure ends the request. On
    // 0 the handle holds the resource, which the caller releases through the resource system. The definitions are
    // resolved against the resource system's loaded records.
    ErrorId pollParticleEffectDefinitionLoad( ResourceSystem* pSystem, ResourceLoadRequest* pRequest,
                                              ParticleEffectDefinitionHandle* pHandle );
}  // namespace quor
