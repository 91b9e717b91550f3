/*
 * Builds particle resource images for tests, fuzzing and benchmarks. ParticleProgram assembles
 * instruction byte streams. ParticleImage appends zero-filled, aligned records to one byte vector
 * and keeps two side lists: pointer fix-ups (field offset to target offset) and dependency
 * references (field offset to dependency index). Pointer fields stay zero in the bytes, and only
 * the consumers fill them: materialize() patches absolute addresses into an aligned copy, while
 * describe() and toFuzzInput() emit the fix-up lists alongside the raw bytes. The three sample
 * builders lay out emitter, particle and effect records with these calls. The effect references
 * dependency 0 for the emitter and 1 for the particle, so its dependencies must be passed in that
 * order.
 */
#pragma once

// Particle resources as the content tools lay them out: records in one resident section whose pointers are fix-ups,
// references to other resources by dependency index. One image can be materialised in memory (fix-ups applied, for
// the checks), described as a package (for the resource system) or written as a fuzz input. Also the small sample
// effect the tests, the fuzz seeds and the bench share: a spark emitter with one particle type.

#include "particle/sources/global/particle_resources.h"

#include "resource/sources/global/resource_package.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace quor::test
{
    // Instruction bytes: opcode, destination space and component, then the operands (space, component).
    struct ParticleProgram
    {
        // Instructions are appended in call order; exit() produces the finished stream.
        std::vector< uint8_t > bytes;

        // Each instruction is three bytes (opcode, destination space, component) followed by two
        // bytes per operand. No operand count is stored, so an Add with two operands takes 7
        // bytes.
        ParticleProgram& op( ParticleOpcode opcode, uint8_t space, uint8_t component,
                             std::initializer_list< std::pair< uint8_t, uint8_t > > operands )
        {
            bytes.push_back( opcode );
            bytes.push_back( space );
            bytes.push_back( component );
            for( const auto& operand : operands )
            {
                bytes.push_back( operand.first );
                bytes.push_back( operand.second );
            }
            return *this;
        }
        // An animation sample is always 6 bytes: opcode, destination space and component, the
        // animation slot, then the time operand's space and component.
        ParticleProgram& animation( uint8_t space, uint8_t component, uint8_t slot, std::pair< uint8_t, uint8_t > time )
        {
            bytes.insert( bytes.end(), { uint8_t( ParticleOpcode_SampleAnimation_Linear_Float ), space, component, slot,
                                         time.first, time.second } );
            return *this;
        }
        // Exit goes onto a copy, so the builder itself is left unchanged.
        std::vector< uint8_t > exit() const
        {
            std::vector< uint8_t > result = bytes;
            result.push_back( ParticleOpcode_Exit );
            return result;
        }
    };

    inline std::pair< uint8_t, uint8_t > in( ParticleInputSpace space, uint8_t component )
    {
        return { uint8_t( space ), component };
    }

    class ParticleImage
    {
      public:
        // A pointer to patch: offset of the 8-byte pointer field, and offset of the record it
        // points at, both within the image.
        struct Fixup
        {
            uint32_t offset;
            uint32_t target;
        };
        // A field at offset that is filled with the address of the given dependency.
        struct Reference
        {
            uint32_t offset;
            uint16_t dependency;
        };

        // Rounds the current end up to the alignment and grows the buffer to cover the new size.
        // With 20 bytes used and alignment 16, the new block starts at 32. It returns an offset
        // rather than an address because later growth may move the buffer.
        uint32_t allocate( size_t size, size_t alignment )
        {
            size_t offset = ( m_bytes.size() + alignment - 1u ) / alignment * alignment;
            // The new bytes are value-initialised (zero). Given a fill value, GCC 12 misreads the move of the old bytes
            // into a new block as reaching past it.
            m_bytes.resize( offset + size );
            return uint32_t( offset );
        }

        template< typename T >
        uint32_t add( const T& value )
        {
            // Records are aligned to at least 16 bytes.
            const uint32_t offset = allocate( sizeof( T ), alignof( T ) < 16u ? 16u : alignof( T ) );
            memcpy( m_bytes.data() + offset, &value, sizeof( T ) );
            return offset;
        }

        template< typename T >
        uint32_t addArray( const std::vector< T >& values )
        {
            // An empty vector still pads the end to the alignment but adds no bytes; the copy is
            // skipped because there is nothing to copy.
            const uint32_t offset = allocate( sizeof( T ) * values.size(), alignof( T ) < 16u ? 16u : alignof( T ) );
            if( !values.empty() )
            {
                memcpy( m_bytes.data() + offset, values.data(), sizeof( T ) * values.size() );
            }
            return offset;
        }

        // The bytes from offset to offset + sizeof(T) must already have been allocated.
        template< typename T >
        void write( uint32_t offset, const T& value )
        {
            memcpy( m_bytes.data() + offset, &value, sizeof( T ) );
        }

        template< typename T >
        T read( uint32_t offset ) const
        {
            T value;
            memcpy( &value, m_bytes.data() + offset, sizeof( T ) );
            return value;
        }

        // Only recorded here; the 8 pointer bytes stay zero until a consumer applies the fix-up.
        void setPointer( uint32_t offset, uint32_t target ) { m_pointers.push_back( Fixup{ offset, target } ); }
        void setReference( uint32_t offset, uint16_t dependency ) { m_references.push_back( Reference{ offset, dependency } ); }

        // A ds::DynamicArray at offset: its pointer a fix-up to the elements, then its count.
        template< typename T >
        void setArray( uint32_t offset, const std::vector< T >& values )
        {
            // An empty array writes nothing, so the field keeps the zero pointer and zero count it
            // was allocated with.
            if( values.empty() )
            {
                return;
            }
            setPointer( offset, addArray( values ) );
            // The layout used is an 8-byte pointer followed by a 32-bit count at offset + 8.
            write< uint32_t >( offset + 8u, uint32_t( values.size() ) );
        }

        // A ParticleFunction at offset.
        void setFunction( uint32_t offset, const std::vector< uint8_t >& stream, const std::vector< float >& constants = {},
                          uint32_t temporaries = 0u )
        {
            // The stream is padded with zero bytes to whole 16-byte chunks: a 7-byte stream takes
            // 1 chunk, a 17-byte stream 2.
            std::vector< Uint8ChunkAligned16 > chunks( ( stream.size() + 15u ) / 16u );
            if( !chunks.empty() )
            {
                memset( chunks.data(), 0, chunks.size() * 16u );
                memcpy( chunks.data(), stream.data(), stream.size() );
            }
            setArray( offset + offsetof( ParticleFunction, commandStream ), chunks );
            // Four floats per chunk, so 5 constants take 2 chunks and the unused slots are zero.
            std::vector< FloatChunkAligned16 > constantChunks( ( constants.size() + 3u ) / 4u );
            if( !constantChunks.empty() )
            {
                memset( constantChunks.data(), 0, constantChunks.size() * 16u );
                memcpy( constantChunks.data(), constants.data(), constants.size() * 4u );
            }
            setArray( offset + offsetof( ParticleFunction, constantsTable ), constantChunks );
            // The count written is the number of constants, not of chunks.
            write< uint16_t >( offset + offsetof( ParticleFunction, constantsCount ), uint16_t( constants.size() ) );
            write< uint32_t >( offset + offsetof( ParticleFunction, maxTemporaryCount ), temporaries );
        }

        // A ParticleAnimationIndexTable at offset.
        void setIndexTable( uint32_t offset, const std::vector< uint16_t >& entries )
        {
            // Eight 16-bit entries per chunk; 9 entries take 2 chunks.
            std::vector< Uint16ChunkAligned16 > chunks( ( entries.size() + 7u ) / 8u );
            if( !chunks.empty() )
            {
                memset( chunks.data(), 0, chunks.size() * 16u );
                memcpy( chunks.data(), entries.data(), entries.size() * 2u );
            }
            setArray( offset + offsetof( ParticleAnimationIndexTable, table ), chunks );
            write< uint16_t >( offset + offsetof( ParticleAnimationIndexTable, entryCount ), uint16_t( entries.size() ) );
        }

        void setRoot( uint32_t offset ) { m_root = offset; }

        // Every reference to dependency a names b, and the other way round.
        void swapDependencies( uint16_t a, uint16_t b )
        {
            // With a = 0 and b = 1, references to 0 become 1, references to 1 become 0, and a
            // reference to 2 is left as it is.
            for( Reference& reference : m_references )
            {
                reference.dependency = reference.dependency == a ? b : ( reference.dependency == b ? a : reference.dependency );
            }
        }

        // The image in memory with its fix-ups applied; dependency i resolves to pDependencies[ i ].
        struct Materialized
        {
            // Owns the buffer that pRoot and the patched pointers point into, so the result must
            // outlive every use of them.
            std::unique_ptr< uint64_t[] > memory;
            ResourceSectionBlocks sections = {};
            const void* pRoot = nullptr;
        };
        Materialized materialize( const std::vector< const void* >& dependencies = {} ) const
        {
            Materialized result;
            const size_t size = m_bytes.size();
            // Allocates size / 8 + 2 words. Because the words are 8-byte aligned, the shift to 16
            // below moves the start by at most 8 bytes, which still leaves room for all size
            // bytes.
            result.memory.reset( new uint64_t[ size / 8u + 2u ] );
            // 16-byte alignment of the section start, as the resource system gives it.
            uint8_t* pBase = reinterpret_cast< uint8_t* >( result.memory.get() );
            // Moves pBase forward to the next multiple of 16, by 0 or 8 bytes here.
            pBase += ( 16u - reinterpret_cast< uintptr_t >( pBase ) % 16u ) % 16u;
            memcpy( pBase, m_bytes.data(), size );
            // Fix-ups are applied to the copy, so the stored addresses point into this buffer and
            // not into m_bytes.
            for( const Fixup& fixup : m_pointers )
            {
                const void* pTarget = pBase + fixup.target;
                memcpy( pBase + fixup.offset, &pTarget, sizeof( pTarget ) );
            }
            for( const Reference& reference : m_references )
            {
                // A dependency index with no entry in the list is written as nullptr.
                const void* pTarget = reference.dependency < dependencies.size() ? dependencies[ reference.dependency ] : nullptr;
                memcpy( pBase + reference.offset, &pTarget, sizeof( pTarget ) );
            }
            // Only index 1 of the section table is filled, with the resident bytes.
            result.sections.pMemory[ 1 ] = pBase;
            result.sections.size[ 1 ] = size;
            result.pRoot = pBase + m_root;
            return result;
        }

        // One resource of a package description (resource_package_writer.h): the initialization section holds the
        // root's address, the resident section the records.
        std::string describe( const std::string& name, const char* pType, uint32_t contentFormat,
                              const std::vector< std::pair< std::string, std::string > >& dependencies = {} ) const
        {
            // Names and type strings are inserted into the JSON text exactly as given.
            std::string text = "{\"name\":\"" + name + "\",\"type\":\"" + pType +
                               "\",\"contentFormat\":" + std::to_string( contentFormat ) + ",\"dependencies\":[";
            for( size_t index = 0u; index < dependencies.size(); ++index )
            {
                text += ( index != 0u ? "," : "" ) + std::string( "{\"name\":\"" ) + dependencies[ index ].first +
                        "\",\"type\":\"" + dependencies[ index ].second + "\"}";
            }
            // The initialization section is 8 zero bytes and one pointer fix-up, the one that
            // stores the root's address at its offset 0. Each record pointer follows as [1, 1,
            // offset, target].
            text += "],\"sections\":[{\"kind\":3,\"initData\":true,\"zeros\":8,\"pointerFixups\":[[0,1,0," +
                    std::to_string( m_root ) + "]";
            for( const Fixup& fixup : m_pointers )
            {
                text += ",[1,1," + std::to_string( fixup.offset ) + "," + std::to_string( fixup.target ) + "]";
            }
            text += "],\"referenceFixups\":[";
            for( size_t index = 0u; index < m_references.size(); ++index )
            {
                // Each reference is written as [1, dependency, offset].
                text += ( index != 0u ? "," : "" ) + std::string( "[1," ) +
                        std::to_string( m_references[ index ].dependency ) + "," +
                        std::to_string( m_references[ index ].offset ) + "]";
            }
            // The resident section's alignment is given as a shift: 1 << 4 = 16 bytes, matching
            // materialize().
            text += "]},{\"kind\":0,\"alignmentShift\":4,\"hex\":\"";
            static const char s_digits[] = "0123456789abcdef";
            for( const uint8_t byte : m_bytes )
            {
                // Two lowercase hex digits per byte, high nibble first, so 0x4f becomes "4f".
                text += s_digits[ byte >> 4u ];
                text += s_digits[ byte & 15u ];
            }
            return text + "\"}]}";
        }

        // The input of the particle resource fuzz target: a kind byte, then the sections as
        // fuzz/support/fuzz_resource_sections.h reads them (resident size, resident bytes, initialization section).
        std::vector< uint8_t > toFuzzInput( uint8_t kind ) const
        {
            // The resident size is stored in 16 bits, low byte first, so an image must stay under
            // 65536 bytes to be described correctly.
            std::vector< uint8_t > bytes = { kind, uint8_t( m_bytes.size() ), uint8_t( m_bytes.size() >> 8u ) };
            bytes.insert( bytes.end(), m_bytes.begin(), m_bytes.end() );
            // Appends the value's bytes exactly as they lie in memory.
            const auto append = [ &bytes ]( const auto& value ) {
                const uint8_t* pValue = reinterpret_cast< const uint8_t* >( &value );
                bytes.insert( bytes.end(), pValue, pValue + sizeof( value ) );
            };
            // The initialization section's own 8 zero bytes, the same as "zeros":8 in describe().
            append( uint64_t( 0u ) );
            // The root fix-up comes first, pointing from the initialization section into the
            // resident bytes; the record fix-ups follow it.
            append( ResourcePointerFixup{ 0u, 1u, { 0u, 0u }, 0u, m_root } );
            for( const Fixup& fixup : m_pointers )
            {
                append( ResourcePointerFixup{ 1u, 1u, { 0u, 0u }, fixup.offset, fixup.target } );
            }
            for( const Reference& reference : m_references )
            {
                append( ResourceReferenceFixup{ 1u, 0u, reference.dependency, reference.offset } );
            }
            // The trailer gives the initialization size (8), the pointer fix-up count (the record
            // ones plus the root) and the reference count.
            append( ResourceInitDataTrailer{ 8u, uint32_t( m_pointers.size() + 1u ), uint32_t( m_references.size() ) } );
            return bytes;
        }

        const std::vector< uint8_t >& bytes() const { return m_bytes; }

      private:
        std::vector< uint8_t > m_bytes;
        std::vector< Fixup > m_pointers;
        std::vector< Reference > m_references;
        uint32_t m_root = 0u;
    };

    // The sample emitter: 4 state floats (age, rate, spawned, unused), 4 uniforms; one particle type whose spawn data
    // are an offset (slot 7) and a speed (slot 9).
    inline ParticleImage makeSampleEmitterDefinition()
    {
        using S = ParticleInputSpace;
        ParticleImage image;
        ParticleEmitterDefinition record = {};
        record.stateSize = 4u;
        record.uniformsSize = 4u;
        record.particleTypeCount = 1u;
        record.onEmitSpawnDataSlotCount = 2u;
        // The record is added first, so the fields written below are offsets inside it.
        const uint32_t root = image.add( record );
        image.setRoot( root );
        Uint8ChunkAligned16 slots = {};
        // Emit output 0 goes to spawn data slot 7 and output 1 to slot 9.
        slots.values[ 0 ] = 7u;
        slots.values[ 1 ] = 9u;
        image.setArray( root + offsetof( ParticleEmitterDefinition, onEmitSpawnDataSlotIndices ),
                        std::vector< Uint8ChunkAligned16 >{ slots } );
        // init: rate = uniform 0; age = 0.
        image.setFunction( root + offsetof( ParticleEmitterDefinition, initFunction ),
                           ParticleProgram{}
                               .op( ParticleOpcode_Copy_Float, ParticleOutputSpace_Output, 1, { in( S::ParticleInputSpace_Uniform, 0 ) } )
                               .op( ParticleOpcode_Copy_Float, ParticleOutputSpace_Output, 0, { in( S::ParticleInputSpace_Constant, 0 ) } )
                               .exit(),
                           { 0.0f } );
        // update: age += time step.
        image.setFunction( root + offsetof( ParticleEmitterDefinition, updateFunction ),
                           ParticleProgram{}
                               .op( ParticleOpcode_Add_Float, ParticleOutputSpace_Output, 0,
                                    { in( S::ParticleInputSpace_EmitterState, 0 ), in( S::ParticleInputSpace_Argument, 0 ) } )
                               .exit() );
        // An empty prologue: a stream holding only Exit.
        image.setFunction( root + offsetof( ParticleEmitterDefinition, onEmitPrologueFunction ), ParticleProgram{}.exit() );
        // loop counts: the event's first value times the rate.
        image.setFunction( root + offsetof( ParticleEmitterDefinition, onEmitLoopCountsFunction ),
                           ParticleProgram{}
                               .op( ParticleOpcode_Mul_Float, ParticleOutputSpace_Output, 0,
                                    { in( S::ParticleInputSpace_Argument, 0 ), in( S::ParticleInputSpace_EmitterState, 1 ) } )
                               .exit() );
        // spawn data: offset = number within the spawn x spacing; speed = random between the event's two values.
        ParticleFunction emit = {};
        // The one-element array is laid out by hand instead of with setArray, because setFunction
        // needs the element's offset afterwards.
        const uint32_t emitOffset = image.addArray( std::vector< ParticleFunction >{ emit } );
        image.setPointer( root + offsetof( ParticleEmitterDefinition, onEmitParticleInitFunctions ), emitOffset );
        // The count at +8 completes the array field that the pointer fix-up above starts.
        image.write< uint32_t >( root + offsetof( ParticleEmitterDefinition, onEmitParticleInitFunctions ) + 8u, 1u );
        // Output 0 is the particle's number times 0.25, so eight particles get offsets 0, 0.25, …
        // 1.75. Output 1 is a random value between arguments 0 and 1, which come out as 1 and 3
        // for the sample effect.
        image.setFunction( emitOffset,
                           ParticleProgram{}
                               .op( ParticleOpcode_Mul_Float, ParticleOutputSpace_Output, 0,
                                    { in( S::ParticleInputSpace_IncrementBuffer, 0 ), in( S::ParticleInputSpace_Constant, 0 ) } )
                               .op( ParticleOpcode_Random_Float, ParticleOutputSpace_Output, 1,
                                    { in( S::ParticleInputSpace_Argument, 0 ), in( S::ParticleInputSpace_Argument, 1 ) } )
                               .exit(),
                           { 0.25f } );
        return image;
    }

    // The sample particle: position x, y, z, velocity x, y, z, spin, life (8 floats); arguments speed (slot 9) and
    // offset (slot 7); 16 bytes of render data (position and a spin quaternion's w).
    inline ParticleImage makeSampleParticleDefinition()
    {
        using S = ParticleInputSpace;
        ParticleImage image;
        ParticleDefinition record = {};
        // Eight state columns as listed above; two uniforms (life and gravity) that the effect's
        // type parameter program fills.
        record.stateSize = 8u;
        record.uniformsSize = 2u;
        record.lifeStateIndex = 7u;
        record.particleInitArgumentSlotCount = 2u;
        record.renderInstanceDataSize = 16u;
        const uint32_t root = image.add( record );
        image.setRoot( root );
        Uint8ChunkAligned16 slots = {};
        slots.values[ 0 ] = 9u;
        // Argument 0 reads spawn data slot 9 (speed) and argument 1 reads slot 7 (offset), the
        // reverse of the emitter's output order.
        slots.values[ 1 ] = 7u;
        image.setArray( root + offsetof( ParticleDefinition, particleInitArgumentSlotIndices ),
                        std::vector< Uint8ChunkAligned16 >{ slots } );
        // The particle functions are addressed by position: 0, 1 and 2 times
        // sizeof(ParticleFunction) from the start of the array.
        const uint32_t functions = root + offsetof( ParticleDefinition, functions );
        // Init: position x = offset (argument 1), velocity y = speed (argument 0), life = uniform
        // 0.
        image.setFunction( functions,
                           ParticleProgram{}
                               .op( ParticleOpcode_Copy_Float, ParticleOutputSpace_Output, 0, { in( S::ParticleInputSpace_Argument, 1 ) } )
                               .op( ParticleOpcode_Copy_Float, ParticleOutputSpace_Output, 4, { in( S::ParticleInputSpace_Argument, 0 ) } )
                               .op( ParticleOpcode_Copy_Float, ParticleOutputSpace_Output, 7, { in( S::ParticleInputSpace_Uniform, 0 ) } )
                               .exit() );
        // update: position += velocity x dt, velocity.y -= gravity x dt, spin += dt, life -= dt.
        image.setFunction( functions + sizeof( ParticleFunction ),
                           ParticleProgram{}
                               .op( ParticleOpcode_Fma_Float, ParticleOutputSpace_Output, 0,
                                    { in( S::ParticleInputSpace_ParticleState, 0 ), in( S::ParticleInputSpace_ParticleState, 3 ),
                                      in( S::ParticleInputSpace_Argument, 0 ) } )
                               .op( ParticleOpcode_Fma_Float, ParticleOutputSpace_Output, 1,
                                    { in( S::ParticleInputSpace_ParticleState, 1 ), in( S::ParticleInputSpace_ParticleState, 4 ),
                                      in( S::ParticleInputSpace_Argument, 0 ) } )
                               .op( ParticleOpcode_Fma_Float, ParticleOutputSpace_Output, 2,
                                    { in( S::ParticleInputSpace_ParticleState, 2 ), in( S::ParticleInputSpace_ParticleState, 5 ),
                                      in( S::ParticleInputSpace_Argument, 0 ) } )
                               .op( ParticleOpcode_Mul_Float, ParticleOutputSpace_Temporary, 0,
                                    { in( S::ParticleInputSpace_Uniform, 1 ), in( S::ParticleInputSpace_Argument, 0 ) } )
                               .op( ParticleOpcode_Sub_Float, ParticleOutputSpace_Output, 4,
                                    { in( S::ParticleInputSpace_ParticleState, 4 ), in( S::ParticleInputSpace_Temporary, 0 ) } )
                               .op( ParticleOpcode_Add_Float, ParticleOutputSpace_Output, 6,
                                    { in( S::ParticleInputSpace_ParticleState, 6 ), in( S::ParticleInputSpace_Argument, 0 ) } )
                               .op( ParticleOpcode_Sub_Float, ParticleOutputSpace_Output, 7,
                                    { in( S::ParticleInputSpace_ParticleState, 7 ), in( S::ParticleInputSpace_Argument, 0 ) } )
                               .exit(),
                           {}, 1u );
        // Four output floats, position x, y, z and the cosine of the spin, which fill the 16 bytes
        // of render data.
        image.setFunction( functions + 2u * sizeof( ParticleFunction ),
                           ParticleProgram{}
                               .op( ParticleOpcode_Copy_Float, ParticleOutputSpace_Output, 0, { in( S::ParticleInputSpace_ParticleState, 0 ) } )
                               .op( ParticleOpcode_Copy_Float, ParticleOutputSpace_Output, 1, { in( S::ParticleInputSpace_ParticleState, 1 ) } )
                               .op( ParticleOpcode_Copy_Float, ParticleOutputSpace_Output, 2, { in( S::ParticleInputSpace_ParticleState, 2 ) } )
                               .op( ParticleOpcode_Cos_Float, ParticleOutputSpace_Output, 3, { in( S::ParticleInputSpace_ParticleState, 6 ) } )
                               .exit() );
        return image;
    }

    // The sample effect: one emitter (dependency 0, the sample emitter) with one particle type (dependency 1, the
    // sample particle), one spawn event at 0.1 s with the values 4, 1 and 3, two curves, one event sequence.
    inline ParticleImage makeSampleEffectDefinition()
    {
        using S = ParticleInputSpace;
        ParticleImage image;
        ParticleEffectDefinition record = {};
        record.contextSize = 40u;
        record.emitterConditionMaskContextSlotIndex = uint8_t( ParticleEffectContextMaskSlot );
        record.particleCodeVersion = ParticleCodeVersion;
        // The tests check that the published bounds stay inside this box of ±4.
        record.maxBoundingBox.min = Vector3{ -4.0f, -4.0f, -4.0f, 0.0f };
        record.maxBoundingBox.max = Vector3{ 4.0f, 4.0f, 4.0f, 0.0f };
        const uint32_t root = image.add( record );
        image.setRoot( root );

        std::vector< ParticleAnimation > curves( 2u );
        // Curve 0 holds key k = k; curve 1 falls linearly, so key 15 is 1 − 15/30 = 0.5.
        for( uint32_t key = 0u; key < ParticleAnimationKeyCount; ++key )
        {
            curves[ 0 ].keyData[ key ] = float( key );
            curves[ 1 ].keyData[ key ] = 1.0f - float( key ) / 30.0f;
        }
        image.setArray( root + offsetof( ParticleEffectDefinition, animations ), curves );

        ParticleEmitterParameters emitter = {};
        emitter.spawnSequence.length = 1.0f;
        // The emitter's 1 s timeline loops over its whole length.
        emitter.spawnSequence.loopData = LoopData{ 0.0f, 1.0f, true };
        emitter.sortKey = 100u;
        const uint32_t emitterOffset = image.addArray( std::vector< ParticleEmitterParameters >{ emitter } );
        image.setPointer( root + offsetof( ParticleEffectDefinition, emitterParameters ), emitterOffset );
        image.write< uint32_t >( root + offsetof( ParticleEffectDefinition, emitterParameters ) + 8u, 1u );
        // This field is filled from dependency 0 when the image is materialised.
        image.setReference( emitterOffset + offsetof( ParticleEmitterParameters, emitterDefinitionHandle ), 0u );
        // Emitter uniforms: the rate from the context's strength, scaled.
        image.setFunction( emitterOffset + offsetof( ParticleEmitterParameters, parameterInitFunction ),
                           ParticleProgram{}
                               .op( ParticleOpcode_Mul_Float, ParticleOutputSpace_Output, 0,
                                    { in( S::ParticleInputSpace_Uniform, 24 ), in( S::ParticleInputSpace_Constant, 0 ) } )
                               .animation( ParticleOutputSpace_Output, 1, 0, in( S::ParticleInputSpace_EmitterState, 0 ) )
                               .exit(),
                           { 2.0f } );
        // The emitter's animation index table has one entry, 1, naming the second curve.
        image.setIndexTable( emitterOffset + offsetof( ParticleEmitterParameters, animationIndices ), { 1u } );

        ParticleSpawnEvent event = {};
        event.time = 0.1f;
        event.valueCount = 3u;
        const uint32_t eventOffset = image.addArray( std::vector< ParticleSpawnEvent >{ event } );
        const uint32_t sequence = emitterOffset + offsetof( ParticleEmitterParameters, spawnSequence );
        image.setPointer( sequence + offsetof( ParticleSpawnSequence, spawnEvents ), eventOffset );
        image.write< uint32_t >( sequence + offsetof( ParticleSpawnSequence, spawnEvents ) + 8u, 1u );
        // The event's values 4, 1 and 3 fill one chunk; valueCount 3 leaves the fourth float
        // unused.
        FloatChunkAligned16 values = { { 4.0f, 1.0f, 3.0f, 0.0f } };
        image.setArray( eventOffset + offsetof( ParticleSpawnEvent, valueChunks ),
                        std::vector< FloatChunkAligned16 >{ values } );

        ParticleTypeParameters type = {};
        type.maxParticleSize = 0.5f;
        const uint32_t typeOffset = image.addArray( std::vector< ParticleTypeParameters >{ type } );
        image.setPointer( emitterOffset + offsetof( ParticleEmitterParameters, particleTypeParameters ), typeOffset );
        image.write< uint32_t >( emitterOffset + offsetof( ParticleEmitterParameters, particleTypeParameters ) + 8u, 1u );
        // This field is filled from dependency 1.
        image.setReference( typeOffset + offsetof( ParticleTypeParameters, particleDefinitionHandle ), 1u );
        // Type uniforms: the life from curve slot 0 at the emitter's age, gravity from a constant.
        image.setFunction( typeOffset + offsetof( ParticleTypeParameters, parameterInitFunction ),
                           ParticleProgram{}
                               .animation( ParticleOutputSpace_Output, 0, 0, in( S::ParticleInputSpace_EmitterState, 0 ) )
                               .op( ParticleOpcode_Copy_Float, ParticleOutputSpace_Output, 1, { in( S::ParticleInputSpace_Constant, 0 ) } )
                               .exit(),
                           { 9.81f } );
        // The type's animation index table has one entry, 0, naming the first curve.
        image.setIndexTable( typeOffset + offsetof( ParticleTypeParameters, animationIndices ), { 0u } );

        // One event sequence of 0.5 s with one event (frame 6, a type of its own) and a description.
        EventSequenceData sequenceData = {};
        sequenceData.sequenceData.length = 30u;
        sequenceData.loopData = LoopData{ 0.0f, 0.5f, false };
        const uint32_t sequenceOffset = image.addArray( std::vector< EventSequenceData >{ sequenceData } );
        image.setPointer( root + offsetof( ParticleEffectDefinition, eventSequences ), sequenceOffset );
        image.write< uint32_t >( root + offsetof( ParticleEffectDefinition, eventSequences ) + 8u, 1u );
        // The event record is four 16-bit values, stored with the 16-byte alignment that add()
        // uses.
        const uint32_t eventRecord = image.add( std::array< uint16_t, 4 >{ 6u, 0u, 0x1234u, 0x5678u } );
        // A one-entry table of pointer-sized slots, written as zero; the fix-up below points it at
        // the record.
        const uint32_t eventTable = image.addArray( std::vector< uint64_t >{ 0u } );
        image.setPointer( eventTable, eventRecord );
        const uint32_t events = sequenceOffset + offsetof( EventSequenceData, sequenceData ) +
                                offsetof( ParticleEventSequenceRecord, events );
        // The sequence's events array points at the pointer table, with a count of 1.
        image.setPointer( events, eventTable );
        image.write< uint32_t >( events + 8u, 1u );
        const char description[] = "sparks flash";
        // Text needs no alignment, hence 1; the size includes the terminating NUL, which write()
        // copies along with the characters.
        const uint32_t text = image.allocate( sizeof( description ), 1u );
        image.write( text, description );
        image.setPointer( sequenceOffset + offsetof( EventSequenceData, sequenceData ) +
                              offsetof( ParticleEventSequenceRecord, dbgDescription ),
                          text );
        return image;
    }
}  // namespace quor::test
