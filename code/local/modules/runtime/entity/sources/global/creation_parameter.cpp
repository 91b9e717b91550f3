/*
 * Packs an entity's creation parameters into a fixed 52-byte payload and reads them back. Each
 * present field is marked by one bit of creationMask and stored at a bit offset equal to the
 * summed configured bit counts of the present fields below it. The typed setters all go through
 * setField, which demands ascending order: setting a lower field later would shift the bits
 * already written above it. readField and withTransform find fields through getFieldOffset, so a
 * parameter must be read with the configuration it was written with. A table built on first use
 * pairs each field with its save key and that key's case-insensitive CRC-32.
 */
#include "entity/sources/global/creation_parameter.h"

#include "entity/sources/global/component_types.h"

#include "base/sources/global/crc.h"
#include "base/sources/global/trace.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // The bit counts sum to 96 + 49 + 16 + 16 + 16 = 193, well inside the 416-bit payload.
        // Only fields 0 to 4 are described, so setField traces and drops any later field set with
        // this configuration.
        const EntityCreationParameterInfo s_defaultInfos[] = {
            { ComponentValueType_Vector3, ComponentQuantizationType_Position, 96u },
            { ComponentValueType_Quaternion, ComponentQuantizationType_QuaternionNormalized, 49u },
            { ComponentValueType_Uint16, ComponentQuantizationType_None, 16u },
            { ComponentValueType_Uint16, ComponentQuantizationType_None, 16u },
            { ComponentValueType_Uint16, ComponentQuantizationType_None, 16u },
        };
        // validFields is 0, and infos borrows the static table above with a count of five.
        const EntityCreationParameterConfig s_defaultConfig = { 0u, { s_defaultInfos, 5u } };

        // Two keys differ from the field names: "Blocktype" and "CharacterLevel".
        const char* const s_saveKeys[ CreationParameterField_Count ] = {
            "Position",          "Orientation",       "SpawnerId",       "TargetId",
            "ItemIndex",         "StackSizeOrPideId", "Blocktype",       "SpawnerImpactId",
            "Affiliation",       "ClusterId",         "IslandId",        "Age",
            "SceneGroupMask",    "CharacterLevel",    "IslandArea",      "EntityPoolId",
            "ProjectileSpeed",   "ProjectileYawAngleOffset", "ProjectilePitchAngleOffset", "TargetPos",
            "IsSpawnedByWorldEvent", "DisableCulling", "SceneId",
        };

        // Pairs each key with its case-insensitive CRC-32, computed once so that a lookup by hash
        // compares integers only.
        struct SaveKeyTable
        {
            CreationParameterSaveKey keys[ CreationParameterField_Count ];
            SaveKeyTable()
            {
                for( uint32_t field = 0u; field < CreationParameterField_Count; ++field )
                {
                    // Entries follow the field order of s_saveKeys, so keys[field] describes that
                    // field.
                    keys[ field ] = { s_saveKeys[ field ], computeStringCrc32IgnoreCase( s_saveKeys[ field ] ) };
                }
            }
        };

        // The function-local static is built on first use, and C++ initialises it once even with
        // concurrent callers.
        const SaveKeyTable& getSaveKeyTable()
        {
            static const SaveKeyTable s_table;
            return s_table;
        }

        // Appends one field's coded value after the bits of the present fields and marks it
        // present. The field must lie above every field already set.
        void setField( CreationParameter* pParameter, uint32_t field, const void* pValue, uint32_t width,
                       const EntityCreationParameterConfig* pConfig )
        {
            // Any mask bit at or above field makes 1 << field <= mask true. With fields 0 and 2
            // set (mask 5), field 2 gives 4 <= 5 and is fatal, while field 3 gives 8 > 5 and
            // passes. The bound test runs first, so the shift never reaches 32.
            if( field >= CreationParameterPayload_MaxParameter || ( 1u << field ) <= pParameter->creationMask )
            {
                componentSystemFatal( "creation parameter field set twice or out of order", field );
            }
            // A null configuration, or a field beyond its entries, is not fatal: nothing is
            // written and the mask is unchanged.
            if( pConfig == nullptr || field >= pConfig->infos.count )
            {
                traceError( "[entitysystem] Creation parameter %u has no entry in the configuration and is left out\n",
                            field );
                return;
            }
            // Every present field is below field at this point, so the offset is the end of the
            // bits already written.
            const uint32_t offset = CreationParameter::getFieldOffset( pParameter, field, pConfig );
            BitWriteStream writer;
            writer.openBits( pParameter->payload, CreationParameter::PayloadBits );
            // Clamped so the stream never starts past its buffer; a field that would begin there
            // is caught by the overflow check below.
            writer.bitPosition = offset < CreationParameter::PayloadBits ? offset : CreationParameter::PayloadBits;
            // Codes the value through the field's descriptor; the returned count is used below as
            // the number of bits written.
            const uint32_t written =
                ComponentInterpolation( &writer, ValueImage{ const_cast< void* >( pValue ), width },
                                        makeCreationParameterDescriptor( pConfig->infos.pData[ field ] ), Vector3{} );
            if( writer.hasOverflow() )
            {
                // Fields past the payload's 416 bits, or a value narrower than the configured type, stay absent.
                traceError( "[entitysystem] Creation parameter %u does not fit into the payload and is left out\n",
                            field );
                return;
            }
            // The bit is set only after a successful write, so a dropped field never shifts the
            // offsets of later fields.
            pParameter->creationMask |= 1u << field;
            // Rounds the end bit up to whole bytes. Position (96 bits at 0) gives 12; Orientation
            // (49 bits at 96) then gives (145 + 7) / 8 = 19.
            pParameter->size = uint16_t( ( written + offset + 7u ) / 8u );
        }
    }

    // Returns the address of a static, so the pointer stays valid for the whole program.
    const EntityCreationParameterConfig* getDefaultCreationParameterConfig() { return &s_defaultConfig; }

    // Only type, quantization and interpolationIndex are set. Every other member stays zero from
    // value-initialisation, including blobSize, which readField passes to getComponentValueSize.
    BindingDescriptor makeCreationParameterDescriptor( const EntityCreationParameterInfo& info )
    {
        BindingDescriptor descriptor{};
        descriptor.type = info.valueType;
        descriptor.quantization = { info.quantizationType, uint16_t( info.bitCount ), 0u };
        descriptor.interpolationIndex = InvalidInterpolationIndex;
        return descriptor;
    }

    // Fields at or past the configuration's count add nothing, and pConfig must be non-null. With
    // the default configuration and fields 0, 1 and 3 present, field 3 starts at 96 + 49 = 145;
    // the absent field 2 adds nothing.
    uint32_t CreationParameter::getFieldOffset( const CreationParameter* pParameter, uint32_t field,
                                                const EntityCreationParameterConfig* pConfig )
    {
        uint32_t offset = 0u;
        for( uint32_t below = 0u; below < field && below < pConfig->infos.count; ++below )
        {
            if( ( pParameter->creationMask & ( 1u << below ) ) != 0u )
            {
                offset += pConfig->infos.pData[ below ].bitCount;
            }
        }
        return offset;
    }

    // The result is built in a local and assigned to *pOut only after parameter has been fully
    // read, so pOut may point at parameter itself.
    bool CreationParameter::withTransform( CreationParameter* pOut, const CreationParameter& parameter,
                                           const Vector3& position, const Quaternion& orientation,
                                           const EntityCreationParameterConfig* pConfig )
    {
        constexpr uint32_t TransformFields =
            ( 1u << CreationParameterField_Position ) | ( 1u << CreationParameterField_Orientation );
        // Both transform fields need configuration entries, or the result could not carry them.
        if( pConfig == nullptr || pConfig->infos.count <= CreationParameterField_Orientation )
        {
            return false;
        }
        // Starting from an empty parameter lets the two setters run in order without tripping the
        // order check.
        CreationParameter result{};
        setVector3( &result, CreationParameterField_Position, position, pConfig );
        setQuaternion( &result, CreationParameterField_Orientation, orientation, pConfig );
        // The later fields follow the two in the payload: their bits move over as they are.
        const uint32_t from = getFieldOffset( &parameter, CreationParameterField_SpawnerId, pConfig );
        // from and end bound the later fields' bits in the source, and to is where they start in
        // the result. A source holding only SpawnerId (16 bits) gives from 0 and end 16; with the
        // default configuration, to is 145.
        const uint32_t end = getFieldOffset( &parameter, CreationParameterField_Count, pConfig );
        const uint32_t to = getFieldOffset( &result, CreationParameterField_SpawnerId, pConfig );
        // The mask test catches a transform field that setField dropped; the size tests keep the
        // copied range inside both payloads.
        if( ( result.creationMask & TransformFields ) != TransformFields || end < from || end > PayloadBits ||
            to + ( end - from ) > PayloadBits )
        {
            return false;
        }
        BitReadStream reader;
        reader.openBits( parameter.payload, PayloadBits );
        reader.bitPosition = from;
        BitWriteStream writer;
        writer.openBits( result.payload, PayloadBits );
        writer.bitPosition = to;
        // Moves the range in pieces of at most 32 bits per read and write, so 40 bits go as 32 and
        // then 8.
        for( uint32_t left = end - from; left != 0u; )
        {
            const uint32_t count = left < 32u ? left : 32u;
            writer.writeBits( reader.readBits( count ), count );
            left -= count;
        }
        // Keeps every other present bit of the source; its own Position and Orientation bits are
        // replaced by the new ones.
        result.creationMask |= parameter.creationMask & ~TransformFields;
        // For the 16-bit example: (145 + 16 + 7) / 8 = 21 bytes.
        result.size = uint16_t( ( to + ( end - from ) + 7u ) / 8u );
        *pOut = result;
        return true;
    }

    // Each typed setter hands setField the address and byte width of its argument; the configured
    // type decides how those bytes are coded.
    void CreationParameter::setUint8( CreationParameter* p, uint32_t field, uint8_t value,
                                      const EntityCreationParameterConfig* pConfig )
    {
        setField( p, field, &value, sizeof( value ), pConfig );
    }
    void CreationParameter::setUint16( CreationParameter* p, uint32_t field, uint16_t value,
                                       const EntityCreationParameterConfig* pConfig )
    {
        setField( p, field, &value, sizeof( value ), pConfig );
    }
    void CreationParameter::setUint32( CreationParameter* p, uint32_t field, uint32_t value,
                                       const EntityCreationParameterConfig* pConfig )
    {
        setField( p, field, &value, sizeof( value ), pConfig );
    }
    void CreationParameter::setSint8( CreationParameter* p, uint32_t field, int8_t value,
                                      const EntityCreationParameterConfig* pConfig )
    {
        setField( p, field, &value, sizeof( value ), pConfig );
    }
    void CreationParameter::setSint16( CreationParameter* p, uint32_t field, int16_t value,
                                       const EntityCreationParameterConfig* pConfig )
    {
        setField( p, field, &value, sizeof( value ), pConfig );
    }
    void CreationParameter::setSint32( CreationParameter* p, uint32_t field, int32_t value,
                                       const EntityCreationParameterConfig* pConfig )
    {
        setField( p, field, &value, sizeof( value ), pConfig );
    }
    void CreationParameter::setFloat( CreationParameter* p, uint32_t field, float value,
                                      const EntityCreationParameterConfig* pConfig )
    {
        setField( p, field, &value, sizeof( value ), pConfig );
    }
    void CreationParameter::setBool( CreationParameter* p, uint32_t field, bool value,
                                     const EntityCreationParameterConfig* pConfig )
    {
        // Passed as one byte holding exactly 0 or 1, not as a bool object.
        const uint8_t byte = value ? 1u : 0u;
        setField( p, field, &byte, sizeof( byte ), pConfig );
    }
    void CreationParameter::setVector3( CreationParameter* p, uint32_t field, const Vector3& value,
                                        const EntityCreationParameterConfig* pConfig )
    {
        setField( p, field, &value, sizeof( value ), pConfig );
    }
    void CreationParameter::setQuaternion( CreationParameter* p, uint32_t field, const Quaternion& value,
                                           const EntityCreationParameterConfig* pConfig )
    {
        setField( p, field, &value, sizeof( value ), pConfig );
    }
    void CreationParameter::setItemIndex( CreationParameter* p, uint32_t field, uint16_t itemIndex,
                                          const EntityCreationParameterConfig* pConfig )
    {
        setField( p, field, &itemIndex, sizeof( itemIndex ), pConfig );
    }

    // The offset is recomputed from the mask, so the configuration must match the one used when
    // the fields were written.
    bool CreationParameter::readField( ValueImage destination, uint32_t field, const CreationParameter* pParameter,
                                       const EntityCreationParameterConfig* pConfig )
    {
        if( field >= CreationParameterPayload_MaxParameter || ( pParameter->creationMask & ( 1u << field ) ) == 0u ||
            pConfig == nullptr || field >= pConfig->infos.count )
        {
            return false;
        }
        const uint32_t offset = getFieldOffset( pParameter, field, pConfig );
        BitReadStream reader;
        reader.openBits( pParameter->payload, PayloadBits );
        reader.bitPosition = offset < PayloadBits ? offset : PayloadBits;
        // Decoded aside first: a field cut off by the payload's end leaves the destination untouched.
        const BindingDescriptor descriptor = makeCreationParameterDescriptor( pConfig->infos.pData[ field ] );
        const uint32_t valueSize = getComponentValueSize( descriptor.type, descriptor.blobSize );
        alignas( 16 ) uint8_t value[ 64 ] = {};
        // The 64-byte aligned buffer bounds what can be decoded. A type whose size is 0, above 64
        // bytes or above the destination's size is refused before any bit is read.
        if( valueSize == 0u || valueSize > sizeof( value ) || valueSize > destination.size )
        {
            return false;
        }
        ComponentQuantization::read( ValueImage{ value, valueSize }, &reader, descriptor, Vector3{} );
        if( reader.hasOverflow() )
        {
            return false;
        }
        // Only valueSize bytes are copied; the rest of a wider destination keeps its contents.
        memcpy( destination.pData, value, valueSize );
        return true;
    }

    // Returns the array inside the static table, which lives for the rest of the program.
    const CreationParameterSaveKey* getCreationParameterSaveKeys() { return getSaveKeyTable().keys; }

    // Linear search over all 23 keys. If two keys shared a CRC, the lower field would be returned.
    uint32_t getCreationParameterFieldIndex( uint32_t nameHash )
    {
        const SaveKeyTable& table = getSaveKeyTable();
        for( uint32_t field = 0u; field < CreationParameterField_Count; ++field )
        {
            if( table.keys[ field ].lowerCaseCrc == nameHash )
            {
                return field;
            }
        }
        return CreationParameterField_Count;
    }

    // Reads s_saveKeys directly, so this call never builds the CRC table.
    const char* getCreationParameterFieldName( uint32_t field )
    {
        return field < CreationParameterField_Count ? s_saveKeys[ field ] : nullptr;
    }
}
