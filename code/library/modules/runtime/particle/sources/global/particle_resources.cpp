/*
 * Checks particle effect, emitter and particle definitions before they are used. Each check first
 * confirms that the records and tables lie inside the resource, that flags are 0 or 1 and that
 * counts fit their tables. It then gives every function the column counts it may read and write
 * (makeBindings) and passes them to findParticleFunctionFault. The load-time checks run against
 * the resource's sections without resolving the definitions an effect names, so those parts stay
 * Unbounded. validateParticleEffectDefinition runs after loading, without sections and with the
 * named definitions resolved. registerParticleResourceTypes installs the load-time checks, and
 * pollParticleEffectDefinitionLoad applies the resolved validation to a finished load.
 */
#include "particle/sources/global/particle_resources.h"

#include "particle/sources/global/particle_function_validation.h"

#include "base/sources/global/trace.h"
#include "resource/sources/global/resource_package.h"
#include "resource/sources/global/resource_system.h"
#include "resource/sources/global/resource_type_handler.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // A space whose size is not fixed here. getEventValueColumns also starts its minimum from
        // this value, so any real event count at or below it replaces it.
        constexpr uint32_t Unbounded = ParticleUnboundedColumns;
        // The most floats an effect context can have (its size is one byte).
        constexpr uint32_t MaxContextColumns = 255u;
        // Column counts of particle lists are one byte.
        constexpr uint32_t MaxParticleStateSize = 255u;

        // Refuses a null pointer, an address not aligned for T, or a record not wholly inside a
        // section block. Alignment and bounds are confirmed before any field of the record is
        // read.
        template< typename T >
        bool isRecordInside( const void* pRoot, const ResourceSectionBlocks& sections )
        {
            return pRoot != nullptr && reinterpret_cast< uintptr_t >( pRoot ) % alignof( T ) == 0u &&
                   isResourceBlockInside( sections, pRoot, sizeof( T ) );
        }

        // A bool of the image is one byte that must be 0 or 1; any other byte is no value of it.
        bool isBoolByte( const bool* pValue )
        {
            // The byte is copied out rather than read through the bool type. Reading a bool whose
            // byte is neither 0 nor 1 as a bool is undefined behaviour in C++.
            uint8_t byte;
            memcpy( &byte, pValue, 1u );
            return byte <= 1u;
        }

        // The spaces of one function, by what its caller binds (a definition not at hand: Unbounded).
        struct EmitterSizes
        {
            // Emitter state columns, which emitter init, update, prologue and state changes write
            // back.
            uint32_t state;
            uint32_t uniforms;
            // Column count that the loop counts function writes: one per particle type.
            uint32_t typeCount;
            // The definition's onEmitSpawnDataSlotCount, which is the output width of each emit
            // particle init function.
            uint32_t spawnData;
        };
        struct ParticleSizes
        {
            uint32_t state;
            uint32_t uniforms;
            uint32_t arguments;
            // Render instance data size in floats: renderInstanceDataSize / 4, truncated, so 18
            // bytes gives 4 columns.
            uint32_t renderColumns;
        };
        // Used when no definition is at hand. Every space is then Unbounded, so a function's
        // bindings are limited only by what the effect itself fixes.
        constexpr EmitterSizes UnknownEmitter = { Unbounded, Unbounded, Unbounded, Unbounded };
        constexpr ParticleSizes UnknownParticle = { Unbounded, Unbounded, Unbounded, Unbounded };

        // Chooses, in makeBindings, which input spaces a function may read, how wide each one is,
        // and how many columns it writes.
        enum FunctionKind : uint32_t
        {
            FunctionKind_EmitterParameterInit,
            FunctionKind_EmitterInit,
            FunctionKind_EmitterUpdate,  // also the state changes
            FunctionKind_EmitPrologue,
            FunctionKind_EmitLoopCounts,
            FunctionKind_TypeParameterInit,
            FunctionKind_EmitParticleInit,
            FunctionKind_ParticleInit,
            FunctionKind_ParticleUpdate,
            FunctionKind_ParticleRender,
        };

        // Who is told of every function that passed, with its bindings.
        struct FunctionVisit
        {
            ParticleFunctionVisitor visitor;
            void* pContext;
        };

        // The inputs for binding the functions of one emitter or one particle type.
        // findEffectFunctionFault builds one per emitter and copies it for each particle type,
        // overriding the slot count, the index table and the particle sizes.
        struct BindingContext
        {
            uint32_t contextColumns;
            uint32_t eventValues;  // floats every spawn event of the emitter has
            uint32_t slotCount;    // of the index table the function reads curves through
            EmitterSizes emitter;
            ParticleSizes particle;
            // Not used for binding. It is only handed to the visitor together with a function that
            // passed.
            const ParticleAnimationIndexTable* pIndexTable = nullptr;
            const FunctionVisit* pVisit = nullptr;
        };

        // Starts from zeroed bindings, so any input space a case leaves unset has 0 columns and
        // the function may not read it. Every kind may read the effect context, and the animation
        // slot count is the entry count of the index table in use.
        ParticleFunctionBindings makeBindings( FunctionKind kind, const BindingContext& context )
        {
            ParticleFunctionBindings bindings = {};
            uint32_t* pIn = bindings.inputColumns;
            pIn[ ParticleInputSpace_EffectContext ] = context.contextColumns;
            bindings.animationSlotCount = context.slotCount;
            const EmitterSizes& emitter = context.emitter;
            const ParticleSizes& particle = context.particle;
            switch( kind )
            {
            case FunctionKind_EmitterParameterInit:
                bindings.outputColumns = emitter.uniforms;
                pIn[ ParticleInputSpace_EmitterState ] = emitter.state;
                // Emitter parameter init reads the effect context as its uniforms, so the uniform
                // width equals the context width, for example 255 in the standalone check.
                pIn[ ParticleInputSpace_Uniform ] = context.contextColumns;
                break;
            case FunctionKind_EmitterInit:
            case FunctionKind_EmitterUpdate:
            case FunctionKind_EmitPrologue:
            case FunctionKind_EmitLoopCounts:
                // For an emitter with 3 particle types, the loop counts function writes 3 columns.
                // The other three kinds write the whole emitter state.
                bindings.outputColumns = kind == FunctionKind_EmitLoopCounts ? emitter.typeCount : emitter.state;
                pIn[ ParticleInputSpace_EmitterState ] = emitter.state;
                pIn[ ParticleInputSpace_Uniform ] = emitter.uniforms;
                // Argument width is 0 for init, 1 for update and for the state changes bound as
                // updates, and the spawn event value count for prologue and loop counts.
                pIn[ ParticleInputSpace_Argument ] =
                    kind == FunctionKind_EmitterInit ? 0u : ( kind == FunctionKind_EmitterUpdate ? 1u : context.eventValues );
                break;
            case FunctionKind_TypeParameterInit:
                bindings.outputColumns = particle.uniforms;
                pIn[ ParticleInputSpace_ParticleState ] = particle.state;
                pIn[ ParticleInputSpace_EmitterState ] = emitter.state;
                // Type parameter init reads the effect context as uniforms and the emitter's
                // uniforms as arguments. It writes the particle uniforms that particle init,
                // update and render later read.
                pIn[ ParticleInputSpace_Uniform ] = context.contextColumns;
                pIn[ ParticleInputSpace_Argument ] = emitter.uniforms;
                break;
            case FunctionKind_EmitParticleInit:
                bindings.outputColumns = emitter.spawnData;
                pIn[ ParticleInputSpace_EmitterState ] = emitter.state;
                pIn[ ParticleInputSpace_Uniform ] = emitter.uniforms;
                pIn[ ParticleInputSpace_Argument ] = context.eventValues;
                // Only emit particle init may read the increment buffer, and only one column of
                // it.
                pIn[ ParticleInputSpace_IncrementBuffer ] = 1u;
                break;
            case FunctionKind_ParticleInit:
                bindings.outputColumns = particle.state;
                pIn[ ParticleInputSpace_ParticleState ] = particle.state;
                pIn[ ParticleInputSpace_Uniform ] = particle.uniforms;
                pIn[ ParticleInputSpace_Argument ] = particle.arguments;
                break;
            case FunctionKind_ParticleUpdate:
                bindings.outputColumns = particle.state;
                pIn[ ParticleInputSpace_ParticleState ] = particle.state;
                pIn[ ParticleInputSpace_EmitterState ] = emitter.state;
                pIn[ ParticleInputSpace_Uniform ] = particle.uniforms;
                // Particle update reads a single argument column. Particle init instead reads
                // particle.arguments, which is the definition's argument slot count.
                pIn[ ParticleInputSpace_Argument ] = 1u;
                break;
            case FunctionKind_ParticleRender:
                // Render writes the instance data in floats; a 64-byte renderInstanceDataSize
                // allows 16 output columns.
                bindings.outputColumns = particle.renderColumns;
                pIn[ ParticleInputSpace_ParticleState ] = particle.state;
                pIn[ ParticleInputSpace_Uniform ] = particle.uniforms;
                break;
            }
            return bindings;
        }

        // Binds one function, checks it, and reports it to the visitor only if it passed. A faulty
        // function is returned without being visited.
        const char* findFunctionFault( const ParticleFunction& function, FunctionKind kind, const BindingContext& context,
                                       const ResourceSectionBlocks* pSections )
        {
            const ParticleFunctionBindings bindings = makeBindings( kind, context );
            const char* pFault = findParticleFunctionFault( function, bindings, pSections );
            if( pFault == nullptr && context.pVisit != nullptr )
            {
                context.pVisit->visitor( context.pVisit->pContext, function, bindings, context.pIndexTable );
            }
            return pFault;
        }

        EmitterSizes getEmitterSizes( const ParticleEmitterDefinition& definition )
        {
            return EmitterSizes{ definition.stateSize, definition.uniformsSize, definition.particleTypeCount,
                                 definition.onEmitSpawnDataSlotCount };
        }

        ParticleSizes getParticleSizes( const ParticleDefinition& definition )
        {
            // Integer division: a render size that is not a multiple of 4 loses its remaining
            // bytes from the column count.
            return ParticleSizes{ definition.stateSize, definition.uniformsSize,
                                  definition.particleInitArgumentSlotCount, definition.renderInstanceDataSize / 4u };
        }

        // The functions of an emitter definition, with the effect's part bounded by what an effect can give.
        const char* findEmitterDefinitionFault( const ParticleEmitterDefinition& definition, const BindingContext& context,
                                                const ResourceSectionBlocks* pSections )
        {
            // Checks the tables before the comparisons and loops below read their counts or
            // elements.
            if( !isParticleArrayInside( definition.onEmitSpawnDataSlotIndices, pSections ) ||
                !isParticleArrayInside( definition.onEmitParticleInitFunctions, pSections ) ||
                !isParticleArrayInside( definition.animations, pSections ) )
            {
                return "its tables lie outside the resource";
            }
            // Widened to 64 bits so the chunk count times the chunk size cannot wrap before it is
            // compared.
            if( uint64_t( definition.onEmitSpawnDataSlotCount ) >
                uint64_t( definition.onEmitSpawnDataSlotIndices.count ) * sizeof( SpawnDataSlotIndexChunk ) )
            {
                return "it counts more spawn data slots than its table holds";
            }
            // The loop below checks onEmitParticleInitFunctions.count functions. Requiring that
            // count to equal particleTypeCount gives every type exactly one emit function.
            if( definition.onEmitParticleInitFunctions.count != definition.particleTypeCount )
            {
                return "it has not one emit function per particle type";
            }
            // The four fixed emitter functions, checked in this order; the first fault ends the
            // check.
            const struct
            {
                const ParticleFunction* pFunction;
                FunctionKind kind;
            } functions[] = {
                { &definition.initFunction, FunctionKind_EmitterInit },
                { &definition.updateFunction, FunctionKind_EmitterUpdate },
                { &definition.onEmitPrologueFunction, FunctionKind_EmitPrologue },
                { &definition.onEmitLoopCountsFunction, FunctionKind_EmitLoopCounts },
            };
            for( const auto& entry : functions )
            {
                const char* pFault = findFunctionFault( *entry.pFunction, entry.kind, context, pSections );
                if( pFault != nullptr )
                {
                    return pFault;
                }
            }
            // Every emit particle init function shares the emitter's context. Its argument width
            // is therefore the smallest value count among the spawn events.
            for( uint32_t index = 0u; index < definition.onEmitParticleInitFunctions.count; ++index )
            {
                const char* pFault = findFunctionFault( definition.onEmitParticleInitFunctions.pData[ index ],
                                                        FunctionKind_EmitParticleInit, context, pSections );
                if( pFault != nullptr )
                {
                    return pFault;
                }
            }
            return nullptr;
        }

        const char* findParticleDefinitionFault( const ParticleDefinition& definition, const BindingContext& context,
                                                 const ResourceSectionBlocks* pSections )
        {
            if( !isParticleArrayInside( definition.particleInitArgumentSlotIndices, pSections ) ||
                !isParticleArrayInside( definition.animations, pSections ) )
            {
                return "its tables lie outside the resource";
            }
            // Widened to 64 bits for the same reason as the spawn data slot comparison.
            if( uint64_t( definition.particleInitArgumentSlotCount ) >
                uint64_t( definition.particleInitArgumentSlotIndices.count ) * sizeof( ParticleArgumentSlotIndexChunk ) )
            {
                return "it counts more argument slots than its table holds";
            }
            // Chunk capacities divide by the state size, and particle lists keep it in one byte.
            if( definition.stateSize == 0u || definition.stateSize > MaxParticleStateSize )
            {
                return "its particle state size is 0 or above 255";
            }
            // The life column must be one of the state columns; with a stateSize of 8, indices 0
            // to 7 pass.
            if( definition.lifeStateIndex >= definition.stateSize )
            {
                return "its life column lies outside the particle state";
            }
            // kinds[slot] is the binding for definition.functions[slot], so this array has to
            // follow the order of the slots.
            const FunctionKind kinds[ ParticleFunctionSlot_Count ] = { FunctionKind_ParticleInit,
                                                                       FunctionKind_ParticleUpdate,
                                                                       FunctionKind_ParticleRender };
            for( uint32_t slot = 0u; slot < ParticleFunctionSlot_Count; ++slot )
            {
                const char* pFault = findFunctionFault( definition.functions[ slot ], kinds[ slot ], context, pSections );
                if( pFault != nullptr )
                {
                    return pFault;
                }
            }
            return nullptr;
        }

        // Entries are packed 8 to a chunk. entryCount must fit within chunks × 8, and each value
        // must be a valid index into the effect's animations.
        const char* findIndexTableFault( const ParticleAnimationIndexTable& table, uint32_t animationCount,
                                         const ResourceSectionBlocks* pSections )
        {
            if( !isParticleArrayInside( table.table, pSections ) ||
                uint64_t( table.entryCount ) > uint64_t( table.table.count ) * 8u )
            {
                return "an animation index table lies outside the resource";
            }
            for( uint32_t entry = 0u; entry < table.entryCount; ++entry )
            {
                // Entry 11 is read from chunk 1 at position 3 (11 / 8 = 1, 11 % 8 = 3).
                if( table.table.pData[ entry / 8u ].values[ entry % 8u ] >= animationCount )
                {
                    return "an animation index table names a curve the effect does not have";
                }
            }
            return nullptr;
        }

        // The floats every spawn event of the emitter carries (what its emit functions may read).
        uint32_t getEventValueColumns( const ParticleSpawnSequence& sequence )
        {
            // With no spawn events, emit functions may read any argument width, because they never
            // run.
            if( sequence.spawnEvents.count == 0u )
            {
                // No event: the emit functions never run.
                return Unbounded;
            }
            uint32_t columns = Unbounded;
            // Takes the minimum value count so a function can read only values every event
            // carries; events with 4, 2 and 6 values give 2.
            for( uint32_t index = 0u; index < sequence.spawnEvents.count; ++index )
            {
                const uint32_t count = sequence.spawnEvents.pData[ index ].valueCount;
                columns = count < columns ? count : columns;
            }
            return columns;
        }

        // The effect's own records: everything inside the sections, counts within their tables.
        const char* findEffectStructureFault( const ParticleEffectDefinition& effect, const ResourceSectionBlocks* pSections )
        {
            // The effect's own tables come first, because every loop below reads their counts and
            // elements.
            if( !isParticleArrayInside( effect.emitterParameters, pSections ) || !isParticleArrayInside( effect.animations, pSections ) ||
                !isParticleArrayInside( effect.eventSequences, pSections ) )
            {
                return "its tables lie outside the resource";
            }
            if( !isBoolByte( &effect.receiveEffectLight ) )
            {
                return "a flag is neither true nor false";
            }
            // The context may not be smaller than the runtime minimum, and the emitter condition
            // mask slot must index a float inside it.
            if( effect.contextSize < MinParticleEffectContextSize ||
                effect.emitterConditionMaskContextSlotIndex >= effect.contextSize )
            {
                return "its context is smaller than the runtime's or its mask slot lies outside it";
            }
            for( uint32_t index = 0u; index < effect.eventSequences.count; ++index )
            {
                const EventSequenceData& sequence = effect.eventSequences.pData[ index ];
                // The debug description is checked only when sections are given and it is
                // non-null. Without sections, only the flag and the events table are checked.
                if( !isBoolByte( &sequence.loopData.isLooped ) || !isParticleArrayInside( sequence.sequenceData.events, pSections ) ||
                    ( pSections != nullptr && sequence.sequenceData.dbgDescription != nullptr &&
                      !isResourceTextInside( *pSections, sequence.sequenceData.dbgDescription ) ) )
                {
                    return "an event sequence lies outside the resource";
                }
                for( uint32_t event = 0u; event < sequence.sequenceData.events.count; ++event )
                {
                    // Every event record starts with its frame, duration and type: 8 bytes at 4-byte alignment.
                    const void* pEvent = sequence.sequenceData.events.pData[ event ];
                    if( pEvent == nullptr || reinterpret_cast< uintptr_t >( pEvent ) % 4u != 0u ||
                        ( pSections != nullptr && !isResourceBlockInside( *pSections, pEvent, 8u ) ) )
                    {
                        return "an event of an event sequence lies outside the resource";
                    }
                }
            }
            // Per emitter: its tables, its flags, the values of its spawn events, and then the
            // emitter's and each type's animation index tables.
            for( uint32_t index = 0u; index < effect.emitterParameters.count; ++index )
            {
                const ParticleEmitterParameters& emitter = effect.emitterParameters.pData[ index ];
                const ParticleSpawnSequence& sequence = emitter.spawnSequence;
                if( !isParticleArrayInside( emitter.particleTypeParameters, pSections ) ||
                    !isParticleArrayInside( sequence.spawnEvents, pSections ) || !isParticleArrayInside( sequence.stateChanges, pSections ) )
                {
                    return "an emitter's tables lie outside the resource";
                }
                if( !isBoolByte( &emitter.sortParticles ) || !isBoolByte( &emitter.positiveLogic ) ||
                    !isBoolByte( &sequence.loopData.isLooped ) )
                {
                    return "a flag is neither true nor false";
                }
                for( uint32_t event = 0u; event < sequence.spawnEvents.count; ++event )
                {
                    const ParticleSpawnEvent& record = sequence.spawnEvents.pData[ event ];
                    // Values are packed 4 to a chunk, so valueCount may not exceed chunks × 4; 3
                    // chunks allow up to 12 values.
                    if( !isParticleArrayInside( record.valueChunks, pSections ) ||
                        uint64_t( record.valueCount ) > uint64_t( record.valueChunks.count ) * 4u )
                    {
                        return "a spawn event's values lie outside the resource";
                    }
                }
                // The emitter's index table and each particle type's table must name only
                // animations this effect owns.
                const char* pFault = findIndexTableFault( emitter.animationIndices, effect.animations.count, pSections );
                if( pFault != nullptr )
                {
                    return pFault;
                }
                for( uint32_t type = 0u; type < emitter.particleTypeParameters.count; ++type )
                {
                    pFault = findIndexTableFault( emitter.particleTypeParameters.pData[ type ].animationIndices,
                                                  effect.animations.count, pSections );
                    if( pFault != nullptr )
                    {
                        return pFault;
                    }
                }
            }
            return nullptr;
        }

        // A null handle always fails. Without a resolver, any non-null handle counts as resolved.
        bool isResolved( const ParticleDefinitionResolver* pResolver, const void* pHandle, uint32_t typeCode )
        {
            return pHandle != nullptr &&
                   ( pResolver == nullptr || pResolver->isLoadedRecord( pResolver->pContext, pHandle, typeCode ) );
        }

        // Asks the resource system whether the handle is the record of one of its loaded resources of the type.
        bool isLoadedResourceRecord( void* pContext, const void* pHandle, uint32_t typeCode )
        {
            // Pages through the loaded resources of the type, 16 at a time. The cost is linear in
            // how many are loaded, and it is paid once for every handle resolved.
            ResourceSystem* pSystem = static_cast< ResourceSystem* >( pContext );
            LoadedResourceInfo lines[ 16 ];
            for( uint64_t first = 0u;; first += 16u )
            {
                const uint64_t count = ResourceSystem::listLoadedResources( pSystem, lines, 16u, first, typeCode );
                for( uint64_t index = 0u; index < count; ++index )
                {
                    // Looking a resource up takes a reference. It is released straight away, and
                    // only the pointer is compared afterwards.
                    const Result< void* > found = ResourceSystem::findLoadedResource( pSystem, lines[ index ].key );
                    if( found.isOk() )
                    {
                        ResourceSystem::releaseResourceReference( pSystem, found.value );
                        if( found.value == pHandle )
                        {
                            return true;
                        }
                    }
                }
                // A short page ends the scan. With 20 loaded, the second page returns 4 and the
                // result is false; with exactly 16, a third request returning 0 ends it.
                if( count < 16u )
                {
                    return false;
                }
            }
        }

        // Every function of the effect against its bindings; definitions not given (null) leave their part unbounded.
        const char* findEffectFunctionFault( const ParticleEffectDefinition& effect, bool withDefinitions,
                                             const ParticleDefinitionResolver* pResolver,
                                             const ResourceSectionBlocks* pSections, const FunctionVisit* pVisit = nullptr )
        {
            // Each emitter is checked in turn: its parameter init and state changes, its emitter
            // definition's functions, then each particle type's parameter init and particle
            // definition functions. The first fault found is returned.
            for( uint32_t index = 0u; index < effect.emitterParameters.count; ++index )
            {
                const ParticleEmitterParameters& emitter = effect.emitterParameters.pData[ index ];
                const ParticleEmitterDefinition* pEmitter = nullptr;
                if( withDefinitions )
                {
                    // Reached only when definitions are wanted. The handle must resolve and point
                    // at data before any of that definition's sizes are read.
                    if( !isResolved( pResolver, emitter.emitterDefinitionHandle, ParticleEmitterDefinitionResourceType ) )
                    {
                        return "an emitter names no loaded emitter definition";
                    }
                    pEmitter = emitter.emitterDefinitionHandle->pData;
                    if( pEmitter == nullptr )
                    {
                        return "an emitter names no loaded emitter definition";
                    }
                    // The type loop walks the effect's particle type parameters, while the
                    // definition binds one emit function per particleTypeCount. Both counts must
                    // agree.
                    if( emitter.particleTypeParameters.count != pEmitter->particleTypeCount )
                    {
                        return "an emitter's particle types do not match its definition";
                    }
                }
                // At emitter level the particle sizes stay unknown. The emitter sizes come from
                // the definition if one was resolved, and are Unbounded otherwise.
                BindingContext context = { effect.contextSize, getEventValueColumns( emitter.spawnSequence ),
                                           emitter.animationIndices.entryCount,
                                           pEmitter != nullptr ? getEmitterSizes( *pEmitter ) : UnknownEmitter,
                                           UnknownParticle, &emitter.animationIndices, pVisit };
                const char* pFault = findFunctionFault( emitter.parameterInitFunction, FunctionKind_EmitterParameterInit,
                                                        context, pSections );
                // State changes are bound as emitter updates; the loop condition stops at the
                // first fault.
                for( uint32_t change = 0u; pFault == nullptr && change < emitter.spawnSequence.stateChanges.count; ++change )
                {
                    pFault = findFunctionFault( emitter.spawnSequence.stateChanges.pData[ change ].stateChange,
                                                FunctionKind_EmitterUpdate, context, pSections );
                }
                if( pFault == nullptr && pEmitter != nullptr )
                {
                    // The definition's own records were checked when it loaded; only its functions are bound anew.
                    pFault = findEmitterDefinitionFault( *pEmitter, context, nullptr );
                }
                if( pFault != nullptr )
                {
                    return pFault;
                }
                for( uint32_t type = 0u; type < emitter.particleTypeParameters.count; ++type )
                {
                    const ParticleTypeParameters& parameters = emitter.particleTypeParameters.pData[ type ];
                    const ParticleDefinition* pParticle = nullptr;
                    if( withDefinitions )
                    {
                        if( !isResolved( pResolver, parameters.particleDefinitionHandle, ParticleDefinitionResourceType ) )
                        {
                            return "a particle type names no loaded particle definition";
                        }
                        pParticle = parameters.particleDefinitionHandle->pData;
                        if( pParticle == nullptr )
                        {
                            return "a particle type names no loaded particle definition";
                        }
                    }
                    // A copy, so each particle type gets its own slot count, index table and
                    // particle sizes while keeping the emitter's other fields.
                    BindingContext typeContext = context;
                    typeContext.slotCount = parameters.animationIndices.entryCount;
                    typeContext.pIndexTable = &parameters.animationIndices;
                    typeContext.particle = pParticle != nullptr ? getParticleSizes( *pParticle ) : UnknownParticle;
                    pFault = findFunctionFault( parameters.parameterInitFunction, FunctionKind_TypeParameterInit,
                                                typeContext, pSections );
                    if( pFault == nullptr && pParticle != nullptr )
                    {
                        // Passing null sections here leaves the definition's tables to the check
                        // already made when it loaded.
                        pFault = findParticleDefinitionFault( *pParticle, typeContext, nullptr );
                    }
                    if( pFault != nullptr )
                    {
                        return pFault;
                    }
                }
            }
            return nullptr;
        }

        // Traces which kind of resource was refused and why, then reports corrupt data.
        ErrorId refuse( const char* pKind, const char* pFault )
        {
            traceError( "[particle] %s refused: %s.\n", pKind, pFault );
            return ErrorId_CorruptData;
        }

        // What the definitions alone can tell: the effect's part of each space at its widest.
        constexpr BindingContext StandaloneContext = { MaxContextColumns, Unbounded, Unbounded, UnknownEmitter,
                                                       UnknownParticle };
    }  // namespace

    ParticleEffectContext makeDefaultParticleEffectContext()
    {
        // Every field not set below stays zero from the value-initialisation.
        ParticleEffectContext context = {};
        context.isRunning = 1.0f;
        context.opacity = 1.0f;
        context.strength = 1.0f;
        context.width = 1.0f;
        context.range = 1.0f;
        context.ambientOcclusion = 1.0f;
        context.effectValue = 1.0f;
        return context;
    }

    // An emitter is enabled when its mask is zero. Otherwise it is enabled when all mask bits are
    // set in maskValue, or with positiveLogic false, when they are not all set.
    bool isEmitterEnabled( const ParticleEmitterParameters& emitterParameters, uint32_t maskValue )
    {
        const uint32_t mask = emitterParameters.conditionMask;
        if( mask == 0u )
        {
            return true;
        }
        // With mask 0b101: a value of 0b111 sets them all, while 0b100 does not, so positive logic
        // disables the emitter and negative logic enables it.
        const bool allSet = ( maskValue & mask ) == mask;
        return emitterParameters.positiveLogic ? allSet : !allSet;
    }

    // The load-time effect check. It checks the version before reading any other field, then the
    // structure, and only then the functions, whose walk reads the tables the structure check
    // confirmed. Named definitions are not resolved here.
    ErrorId checkParticleEffectDefinitionResource( const void* pRoot, const ResourceSectionBlocks& sections )
    {
        static const char* const s_kind = "Particle effect definition";
        if( !isRecordInside< ParticleEffectDefinition >( pRoot, sections ) )
        {
            return refuse( s_kind, "its record lies outside the resource" );
        }
        const ParticleEffectDefinition& effect = *static_cast< const ParticleEffectDefinition* >( pRoot );
        if( effect.particleCodeVersion != ParticleCodeVersion )
        {
            // Functions of another encoding cannot be checked, let alone run.
            traceError( "[particle] Incompatible particle code version! got %d but expected %d\n",
                        int32_t( effect.particleCodeVersion ), int32_t( ParticleCodeVersion ) );
            return ErrorId_CorruptData;
        }
        // The structure check goes first, because the function walk indexes tables whose bounds it
        // confirms.
        const char* pFault = findEffectStructureFault( effect, &sections );
        if( pFault == nullptr )
        {
            // false: the definitions the effect names are not resolved, so emitter and particle
            // spaces stay Unbounded and only the effect's own widths are enforced.
            pFault = findEffectFunctionFault( effect, false, nullptr, &sections );
        }
        return pFault != nullptr ? refuse( s_kind, pFault ) : ErrorId_Ok;
    }

    // The load-time emitter check: its own sizes, with the effect side at its widest, because any
    // effect may use the definition.
    ErrorId checkParticleEmitterDefinitionResource( const void* pRoot, const ResourceSectionBlocks& sections )
    {
        static const char* const s_kind = "Particle emitter definition";
        if( !isRecordInside< ParticleEmitterDefinition >( pRoot, sections ) )
        {
            return refuse( s_kind, "its record lies outside the resource" );
        }
        const ParticleEmitterDefinition& definition = *static_cast< const ParticleEmitterDefinition* >( pRoot );
        BindingContext context = StandaloneContext;
        context.emitter = getEmitterSizes( definition );
        const char* pFault = findEmitterDefinitionFault( definition, context, &sections );
        return pFault != nullptr ? refuse( s_kind, pFault ) : ErrorId_Ok;
    }

    // The load-time particle definition check, with the effect side at its widest and the
    // definition's own sizes in place.
    ErrorId checkParticleDefinitionResource( const void* pRoot, const ResourceSectionBlocks& sections )
    {
        static const char* const s_kind = "Particle definition";
        if( !isRecordInside< ParticleDefinition >( pRoot, sections ) )
        {
            return refuse( s_kind, "its record lies outside the resource" );
        }
        const ParticleDefinition& definition = *static_cast< const ParticleDefinition* >( pRoot );
        BindingContext context = StandaloneContext;
        context.particle = getParticleSizes( definition );
        const char* pFault = findParticleDefinitionFault( definition, context, &sections );
        return pFault != nullptr ? refuse( s_kind, pFault ) : ErrorId_Ok;
    }

    // The post-load check. It uses no sections and resolves every definition handle, so functions
    // are bound to the real emitter and particle sizes. With a null resolver, any non-null handle
    // passes.
    ErrorId validateParticleEffectDefinition( const ParticleEffectDefinition* pEffect,
                                              const ParticleDefinitionResolver* pResolver )
    {
        static const char* const s_kind = "Particle effect definition";
        if( pEffect == nullptr )
        {
            return refuse( s_kind, "it has no record" );
        }
        if( pEffect->particleCodeVersion != ParticleCodeVersion )
        {
            traceError( "[particle] Incompatible particle code version! got %d but expected %d\n",
                        int32_t( pEffect->particleCodeVersion ), int32_t( ParticleCodeVersion ) );
            return ErrorId_CorruptData;
        }
        const char* pFault = findEffectStructureFault( *pEffect, nullptr );
        if( pFault == nullptr )
        {
            pFault = findEffectFunctionFault( *pEffect, true, pResolver, nullptr );
        }
        return pFault != nullptr ? refuse( s_kind, pFault ) : ErrorId_Ok;
    }

    // pEffect is dereferenced without a check, so it must not be null. This runs neither the
    // version nor the structure check and uses no resolver; only functions that pass reach the
    // visitor.
    ErrorId visitParticleEffectFunctions( const ParticleEffectDefinition* pEffect, ParticleFunctionVisitor visitor,
                                          void* pContext )
    {
        const FunctionVisit visit = { visitor, pContext };
        return findEffectFunctionFault( *pEffect, true, nullptr, nullptr, &visit ) == nullptr ? ErrorId_Ok
                                                                                           : ErrorId_CorruptData;
    }

    ErrorId registerParticleResourceTypes( ResourceSystem* pSystem, uint32_t effectFormat, uint32_t emitterFormat,
                                           uint32_t particleFormat )
    {
        // Hold no state of any one resource system.
        static GenericResourceTypeHandler s_effectHandler( nullptr, &checkParticleEffectDefinitionResource );
        static GenericResourceTypeHandler s_emitterHandler( nullptr, &checkParticleEmitterDefinitionResource );
        static GenericResourceTypeHandler s_particleHandler( nullptr, &checkParticleDefinitionResource );
        // Emitter and particle types are registered before the effect type. The first failure
        // skips the rest and is returned, and types registered before it stay registered.
        ErrorId error = ResourceSystem::registerResourceType( pSystem, &s_emitterHandler,
                                                              ParticleEmitterDefinitionResourceType, emitterFormat, 8u, 0u );
        if( error == ErrorId_Ok )
        {
            error = ResourceSystem::registerResourceType( pSystem, &s_particleHandler, ParticleDefinitionResourceType,
                                                          particleFormat, 8u, 0u );
        }
        if( error == ErrorId_Ok )
        {
            error = ResourceSystem::registerResourceType( pSystem, &s_effectHandler, ParticleEffectDefinitionResourceType,
                                                          effectFormat, 8u, 0u );
        }
        return error;
    }

    ErrorId pollParticleEffectDefinitionLoad( ResourceSystem* pSystem, ResourceLoadRequest* pRequest,
                                              ParticleEffectDefinitionHandle* pHandle )
    {
        // A failed wait returns its error unchanged, and *pHandle is not written.
        const Result< void* > waited = ResourceSystem::waitForResource( pSystem, pRequest, 0u );
        if( !waited.isOk() )
        {
            return waited.error;
        }
        const ParticleEffectDefinitionGenericResource* pRecord =
            static_cast< const ParticleEffectDefinitionGenericResource* >( waited.value );
        // The resolver accepts a definition handle only if it is a record the resource system has
        // loaded for that type.
        const ParticleDefinitionResolver resolver = { pSystem, &isLoadedResourceRecord };
        if( validateParticleEffectDefinition( pRecord->pData, &resolver ) != ErrorId_Ok )
        {
            // On refusal, releases what the wait returned; the caller gets no handle.
            ResourceSystem::releaseResourceReference( pSystem, waited.value );
            return ErrorId_CorruptData;
        }
        *pHandle = pRecord;
        return ErrorId_Ok;
    }
}  // namespace quor
