/*
 * Turns test descriptions of joint and LVE clips into byte vectors laid out as the runtime reads
 * them, and holds such bytes in 8-byte aligned storage so the runtime's clip headers can be
 * overlaid on them. A JointClipDescription gives each joint three ChannelKeys (rotation,
 * translation, scale). encodeJointAnimation splits the frames into blocks, writes each block's
 * masks, keyed tracks, constants and reference list, and fills in the block table as it goes.
 * encodeLveAnimation copies its key structs whole after a fixed header. Tests wrap the result in
 * an AlignedClip, read it through joint() or lve(), and may patch single fields with put before
 * validating.
 */
#pragma once

// A small encoder of the two clip formats, written from their layouts, so that the tests can build clips key by key
// and damage them byte by byte.

#include "animation/sources/global/joint_animation.h"
#include "animation/sources/global/lve_animation.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace quor::test
{
    // Clip bytes at an 8-byte aligned address, as clips lie in loaded resource memory.
    class AlignedClip
    {
      public:
        AlignedClip() = default;
        explicit AlignedClip( const std::vector< uint8_t >& bytes ) { assign( bytes ); }

        void assign( const std::vector< uint8_t >& bytes )
        {
            // One word more than the bytes strictly need, so an empty vector still has storage and
            // a trailing partial word is covered. For example, 37 bytes gives 5 words (40 bytes).
            // Bytes past m_size stay zero.
            m_words.assign( bytes.size() / 8u + 1u, 0u );
            std::memcpy( m_words.data(), bytes.data(), bytes.size() );
            // Kept apart from the word count because that count rounds up. size() must report the
            // exact encoded length for validation.
            m_size = bytes.size();
        }

        // Callers must keep offset + sizeof(T) within the word storage, since neither put nor get
        // checks it. memcpy lets any offset be used whatever its alignment.
        uint8_t* bytes() { return reinterpret_cast< uint8_t* >( m_words.data() ); }
        size_t size() const { return m_size; }
        // The pointer refers to m_words' buffer, so a later assign that reallocates may leave it
        // dangling.
        const JointAnimation* joint() const { return reinterpret_cast< const JointAnimation* >( m_words.data() ); }
        const LveAnimation* lve() const { return reinterpret_cast< const LveAnimation* >( m_words.data() ); }

        template< typename T >
        void put( size_t offset, T value )
        {
            std::memcpy( bytes() + offset, &value, sizeof( value ) );
        }
        template< typename T >
        T get( size_t offset ) const
        {
            T value;
            std::memcpy( &value, reinterpret_cast< const uint8_t* >( m_words.data() ) + offset, sizeof( value ) );
            return value;
        }

      private:
        std::vector< uint64_t > m_words;
        size_t m_size = 0u;
    };

    // One channel of one joint: taken from the reference pose, constant, or keyed. A key holds the value's
    // components, then the tangent's (4 + 4 for rotations, 3 + 3 otherwise; the rest unused).
    struct ChannelKeys
    {
        // Reference stores only the joint's index. Constant stores the first 3 or 4 entries of
        // constant. Animated uses keyFrames and keys.
        enum Kind
        {
            Reference,
            Constant,
            Animated,
        };
        Kind kind = Reference;
        std::array< int16_t, 4 > constant = {};
        std::vector< uint16_t > keyFrames;
        // keys[i] is the key at keyFrames[i]; the encoder walks both with one index, so they must
        // be the same length.
        std::vector< std::array< int16_t, 8 > > keys;
    };

    struct JointClipDescription
    {
        uint16_t frameRate = 30u;
        uint16_t frameCount = 10u;
        uint16_t playbackMode = JointAnimationPlaybackMode_Clamp;
        float translationValueScale = 1.0f / 1024.0f;
        float translationTangentScale = 1.0f / 4096.0f;
        float scaleValueScale = 1.0f / 8192.0f;
        uint32_t blockFrames = 5u;                           // 1 to 63
        std::vector< std::array< ChannelKeys, 3 > > joints;  // rotation, translation, scale
    };

    // Header, block table, then each block's data 8-byte aligned; a block stores the keys of its frames and every
    // key up to 63 frames after its first (at least one of which lies at or after its end).
    inline std::vector< uint8_t > encodeJointAnimation( const JointClipDescription& clip )
    {
        // Rounds up. For example, 10 frames in blocks of 5 gives 2 blocks, and 70 in blocks of 63
        // also gives 2.
        const uint32_t blockCount = ( clip.frameCount + clip.blockFrames - 1u ) / clip.blockFrames;
        // The header takes 36 bytes and the block table follows it directly.
        const uint32_t tableOffset = 36u;
        // Each table entry is 20 bytes and key data starts at the next multiple of 8. With 2
        // blocks, 36 + 40 = 76 rounds to 80.
        const uint32_t keyDataOffset = ( tableOffset + 20u * blockCount + 7u ) & ~7u;
        std::vector< uint8_t > bytes( keyDataOffset, 0u );
        // Writing past the end grows the vector with zeros, which is what lets append write at
        // size().
        const auto put = [ & ]( size_t offset, auto value )
        {
            if( bytes.size() < offset + sizeof( value ) )
            {
                bytes.resize( offset + sizeof( value ), 0u );
            }
            std::memcpy( bytes.data() + offset, &value, sizeof( value ) );
        };
        const auto append = [ & ]( auto value ) { put( bytes.size(), value ); };
        // Fields go at fixed header offsets; bytes 0 to 3 and 20 to 23 are never written and stay
        // zero.
        put( 4u, clip.translationValueScale );
        put( 8u, clip.translationTangentScale );
        put( 12u, clip.scaleValueScale );
        put( 16u, keyDataOffset );
        put( 24u, uint16_t( tableOffset ) );
        put( 26u, uint16_t( blockCount ) );
        put( 28u, clip.frameRate );
        put( 30u, clip.frameCount );
        put( 32u, uint16_t( clip.joints.size() ) );
        put( 34u, clip.playbackMode );

        for( uint32_t block = 0u; block < blockCount; ++block )
        {
            const uint32_t first = block * clip.blockFrames;
            // end is clamped to frameCount, so the last block may be short. For example, block 1
            // of 10 frames in blocks of 5 has first 5 and end 10.
            const uint32_t end = std::min< uint32_t >( first + clip.blockFrames, clip.frameCount );
            // keyDataOffset is a multiple of 8, so aligning the vector's length also aligns
            // blockOffset, which is measured from the key data.
            while( bytes.size() % 8u != 0u )
            {
                bytes.push_back( 0u );
            }
            const uint32_t blockOffset = uint32_t( bytes.size() ) - keyDataOffset;
            // Two counts per channel: animated plus constant joints, then animated joints alone.
            uint16_t counts[ 6 ] = {};
            for( uint32_t channel = 0u; channel < 3u; ++channel )
            {
                const uint32_t components = channel == 0u ? 4u : 3u;
                std::vector< uint64_t > masks;
                std::vector< std::vector< std::array< int16_t, 8 > > > trackKeys;
                std::vector< uint16_t > animatedJoints;
                std::vector< uint16_t > constantJoints;
                std::vector< uint16_t > referenceJoints;
                for( uint16_t joint = 0u; joint < clip.joints.size(); ++joint )
                {
                    const ChannelKeys& keys = clip.joints[ joint ][ channel ];
                    if( keys.kind == ChannelKeys::Animated )
                    {
                        uint64_t mask = 0u;
                        std::vector< std::array< int16_t, 8 > > inBlock;
                        for( size_t key = 0u; key < keys.keyFrames.size(); ++key )
                        {
                            const uint32_t frame = keys.keyFrames[ key ];
                            // Keys are taken from a 64-frame window starting at first, which
                            // reaches past end. Checking frame >= first first keeps the unsigned
                            // subtraction from wrapping. For example, rotation keys 0, 2, 5, 7, 10
                            // give block 0 bits 0, 2, 5, 7, 10 and block 1 bits 0, 2, 5. Nothing
                            // here checks for a key at first or at or after end; the description
                            // must supply them.
                            if( frame >= first && frame - first < 64u )
                            {
                                mask |= uint64_t( 1u ) << ( frame - first );
                                inBlock.push_back( keys.keys[ key ] );
                            }
                        }
                        masks.push_back( mask );
                        trackKeys.push_back( inBlock );
                        animatedJoints.push_back( joint );
                    }
                    else if( keys.kind == ChannelKeys::Constant )
                    {
                        constantJoints.push_back( joint );
                    }
                    else
                    {
                        referenceJoints.push_back( joint );
                    }
                }
                counts[ channel * 2u ] = uint16_t( animatedJoints.size() + constantJoints.size() );
                counts[ channel * 2u + 1u ] = uint16_t( animatedJoints.size() );
                // A channel's section holds all masks first, then each track's joint index and
                // keys, then the constants, then the reference list.
                for( const uint64_t mask : masks )
                {
                    append( mask );
                }
                for( size_t track = 0u; track < animatedJoints.size(); ++track )
                {
                    append( animatedJoints[ track ] );
                    for( const std::array< int16_t, 8 >& key : trackKeys[ track ] )
                    {
                        // Each key is written value components first, then tangent components,
                        // matching where lineKey places them. Slots past 2 * components are not
                        // written.
                        for( uint32_t component = 0u; component < 2u * components; ++component )
                        {
                            append( key[ component ] );
                        }
                    }
                }
                for( const uint16_t joint : constantJoints )
                {
                    append( joint );
                    for( uint32_t component = 0u; component < components; ++component )
                    {
                        append( clip.joints[ joint ][ channel ].constant[ component ] );
                    }
                }
                // Only the reference list carries its own count. The animated and constant counts
                // go into the block table.
                append( uint16_t( referenceJoints.size() ) );
                for( const uint16_t joint : referenceJoints )
                {
                    append( joint );
                }
                // Padding each channel to 8 bytes lets the next channel's 64-bit masks start
                // aligned.
                while( bytes.size() % 8u != 0u )
                {
                    bytes.push_back( 0u );
                }
            }
            // Each entry holds the block offset (4 bytes), first and end frames (2 each), then the
            // six counts (2 each), 20 bytes in all.
            const size_t entry = tableOffset + 20u * block;
            put( entry, blockOffset );
            put( entry + 4u, uint16_t( first ) );
            put( entry + 6u, uint16_t( end ) );
            for( uint32_t index = 0u; index < 6u; ++index )
            {
                put( entry + 8u + 2u * index, counts[ index ] );
            }
        }
        return bytes;
    }

    struct LveClipDescription
    {
        uint16_t frameRate = 30u;
        uint16_t frameCount = 20u;
        bool looping = true;
        std::array< float, 3 > loopDisplacement = {};
        std::vector< LveRotationKey > rotationKeys;
        std::vector< LveTranslationKey > translationKeys;
    };

    // Header (37 bytes, padded to 40), the rotation keys, then the translation keys.
    inline std::vector< uint8_t > encodeLveAnimation( const LveClipDescription& clip )
    {
        const uint32_t rotationOffset = 40u;
        // Each rotation key takes 36 bytes of the clip and each translation key 28; the copies
        // below move that many bytes from each struct.
        const uint32_t translationOffset = rotationOffset + uint32_t( clip.rotationKeys.size() ) * 36u;
        // Sized up front and zero-filled, so the padding bytes 37 to 39 and bytes 0 to 3 stay
        // zero.
        std::vector< uint8_t > bytes( translationOffset + clip.translationKeys.size() * 28u, 0u );
        // Unlike the joint encoder's put, this one never grows the vector; every offset it gets
        // lies within the preallocated size.
        const auto put = [ & ]( size_t offset, auto value )
        { std::memcpy( bytes.data() + offset, &value, sizeof( value ) ); };
        put( 4u, rotationOffset );
        put( 8u, uint32_t( clip.rotationKeys.size() ) );
        put( 12u, translationOffset );
        put( 16u, uint32_t( clip.translationKeys.size() ) );
        for( uint32_t index = 0u; index < 3u; ++index )
        {
            put( 20u + 4u * index, clip.loopDisplacement[ index ] );
        }
        put( 32u, clip.frameRate );
        put( 34u, clip.frameCount );
        // looping is stored as a single byte, 1 or 0.
        put( 36u, uint8_t( clip.looping ? 1u : 0u ) );
        for( size_t index = 0u; index < clip.rotationKeys.size(); ++index )
        {
            std::memcpy( bytes.data() + rotationOffset + 36u * index, &clip.rotationKeys[ index ], 36u );
        }
        for( size_t index = 0u; index < clip.translationKeys.size(); ++index )
        {
            std::memcpy( bytes.data() + translationOffset + 28u * index, &clip.translationKeys[ index ], 28u );
        }
        return bytes;
    }
}  // namespace quor::test
