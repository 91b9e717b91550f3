/*
 * Chains a CRC-32 over a protocol's description tables so that two builds can compare their
 * protocols by one number. computeProtocolSignature folds each message description and then each
 * enum description into one running crc that starts at 0. For each message, the name goes in
 * first, then one formatted text per field, each followed at once by its nested message or enum,
 * so both the field order and the nesting shape the result. A field text that overflows its buffer
 * makes that message's contribution 0. An enum text that overflows ends the process.
 */
#include "protocol/sources/global/protocol_signature.h"

#include "base/sources/global/crc.h"
#include "base/sources/global/format_string.h"
#include "protocol/sources/global/protocol_element_access.h"

namespace quor::protocol
{
    namespace
    {
        // False when a field text does not fit its buffer; the signature is then worthless as a whole.
        bool continueMessageSignature( uint32_t* pCrc, const ProtocolMessageTypeDescription* pDescription )
        {
            // The name goes in before any field, so two messages with identical fields but
            // different names sign differently.
            uint32_t crc = continueStringCrc32( *pCrc, pDescription->pName );
            const ProtocolMessageFieldDescription* pFields = getFieldDescriptions( pDescription );
            for( uint64_t fieldIndex = 0u; fieldIndex < pDescription->fieldCount; ++fieldIndex )
            {
                const ProtocolMessageFieldDescription& field = pFields[ fieldIndex ];
                char text[ SignatureTextBufferSize ];
                // The coding numbers are printed as decimal text, so the crc follows their values
                // rather than the byte layout of the description members.
                const FormatToBufferResult result = formatStringToBuffer(
                    text, sizeof( text ), "%s %d %d %d %d", field.pName, uint32_t( field.type ),
                    uint32_t( field.cppType ), field.maxElementCount, field.quantizationBitCount );
                // A truncated text would sign only part of the field, so the whole message is
                // abandoned instead of giving a partial signature.
                if( result.error != ErrorId_Ok )
                {
                    // *pCrc is left untouched on this path; computeProtocolMessageSignature turns
                    // the failure into 0.
                    return false;
                }
                crc = continueStringCrc32( crc, text );
                if( field.type == ProtocolMessageFieldType_Message )
                {
                    // The nested message is chained into this same crc right after its field's
                    // text. A failure at any depth comes back up through every level.
                    if( !continueMessageSignature( &crc, detail::getNestedDescription( field ) ) )
                    {
                        return false;
                    }
                }
                else if( field.type == ProtocolMessageFieldType_Enum )
                {
                    // An enum field carries its whole value list, so renaming or renumbering one
                    // value changes the signature of every message that uses the enum.
                    crc = computeProtocolEnumSignature( crc, detail::getNestedDescription( field ) );
                }
            }
            *pCrc = crc;
            return true;
        }
    }

    uint32_t computeProtocolEnumSignature( uint32_t crc, const ProtocolMessageTypeDescription* pEnumDescription )
    {
        crc = continueStringCrc32( crc, pEnumDescription->pName );
        const ProtocolMessageEnumValueDescription* pValues = getEnumValueDescriptions( pEnumDescription );
        // For an enum description, fieldCount is the number of entries in the value table.
        for( uint64_t index = 0u; index < pEnumDescription->fieldCount; ++index )
        {
            char text[ SignatureTextBufferSize ];
            // The trailing space separates each value from the next name. Without it, the texts "a
            // 1" and "2b 3" would chain the same bytes as "a 12" and "b 3".
            const FormatToBufferResult result = formatStringToBuffer( text, sizeof( text ), "%s %lld ",
                                                                      pValues[ index ].pName, pValues[ index ].value );
            if( result.error != ErrorId_Ok )
            {
                // Enum names are program constants: one too long to sign is a broken build.
                endProcessOnBrokenDescription();
            }
            crc = continueStringCrc32( crc, text );
        }
        return crc;
    }

    uint32_t computeProtocolMessageSignature( uint32_t crc, const ProtocolMessageTypeDescription* pMessageDescription )
    {
        // On failure the incoming crc is dropped too, so within computeProtocolSignature the chain
        // continues from 0 after a message that could not be signed.
        return continueMessageSignature( &crc, pMessageDescription ) ? crc : 0u;
    }

    uint32_t computeProtocolSignature( const ProtocolDescriptionSet* pDescriptions )
    {
        // Both lists are folded in their given order, so reordering the messages or the enums
        // changes the result.
        uint32_t crc = 0u;
        for( uint64_t index = 0u; index < pDescriptions->messageDescriptionCount; ++index )
        {
            crc = computeProtocolMessageSignature( crc, pDescriptions->ppMessageDescriptions[ index ] );
        }
        for( uint64_t index = 0u; index < pDescriptions->enumDescriptionCount; ++index )
        {
            crc = computeProtocolEnumSignature( crc, pDescriptions->ppEnumDescriptions[ index ] );
        }
        return crc;
    }
}
