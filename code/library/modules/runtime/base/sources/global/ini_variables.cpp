/*
 * Keeps a registry of named, typed configuration variables (bool, int, uint, float and string)
 * that link themselves into an intrusive doubly linked list when constructed; the list lives in a
 * zero-initialised static record. Each change goes through a setValue that clamps numbers to an
 * optional range, returns early when the value is equal, and otherwise marks the variable and
 * calls the registry's change callback. Config text is split by ConfigTextParser into name/value
 * pairs; each name is looked up case-insensitively and its text is handed to that variable's
 * setFromText. Variables that differ from their default can be written back as name=value lines,
 * and every variable can be exported as one XML element or traced in pieces. String variables copy
 * their texts with the registry's text allocator, or with the thread allocator when none is set.
 */
#include "base/sources/global/ini_variables.h"

#include "base/sources/global/config_text_parser.h"
#include "base/sources/global/format_string.h"
#include "base/sources/global/memory_stream.h"
#include "base/sources/global/number_parsers.h"
#include "base/sources/global/string_utilities.h"
#include "base/sources/global/trace.h"
#include "base/sources/global/xml_writer.h"

#include <type_traits>

namespace quor
{
    namespace
    {
        // Stands in for a null description, so pDescription is never null when the XML export
        // writes it.
        const char s_emptyText[ 1 ] = { '\0' };

        // Zero-initialised before any constructor runs, so variables may register from static constructors.
        struct IniRegistry
        {
            // Most recently registered variable. link pushes at the front, so every traversal runs
            // from newest to oldest.
            IniVariable* pHead;
            // Kept in step by link, unlink and unregisterAll. getCount answers it, so an array
            // passed to getAll needs this many entries.
            uint64_t count;
            // While null, notify does nothing.
            IniVariableChangeCallback changeCallback;
            void* pChangeUserData;
            // While null, getTextAllocator falls back to the thread allocator.
            MemoryAllocator* pTextAllocator;
        };
        // constinit makes the compiler reject any dynamic initialiser, which keeps the record
        // usable before static constructors run.
        constinit IniRegistry s_registry = {};

        // The first character may be a letter, '_' or '/', and the rest may also hold digits. For
        // example "render/width" and "/root" pass, while "2d", "a-b" and "" fail, because '\0' is
        // not a name character.
        bool isValidIniName( const char* pName )
        {
            if( pName == nullptr || !( isIniNameCharacter( pName[ 0 ], true ) || pName[ 0 ] == '/' ) )
            {
                return false;
            }
            for( const char* p = pName + 1; *p != '\0'; ++p )
            {
                if( !isIniNameCharacter( *p, false ) )
                {
                    return false;
                }
            }
            return true;
        }

        // The texts of the number kinds.
        template< typename T >
        struct NumberTexts;

        // ValueFormat serves both formatString for plain values and the XML number attributes;
        // TypeName becomes the XML "type" attribute.
        template<>
        struct NumberTexts< int32_t >
        {
            static constexpr const char* ValueFormat = "%i";
            static constexpr const char* TypeName = "int";
        };

        template<>
        struct NumberTexts< uint32_t >
        {
            static constexpr const char* ValueFormat = "%i";
            static constexpr const char* TypeName = "uint";
        };

        template<>
        struct NumberTexts< float >
        {
            static constexpr const char* ValueFormat = "%f";
            static constexpr const char* TypeName = "float";
        };

        // Opens a variable's element of the XML export; its value attributes follow.
        void beginVariableElement( XmlWriter* pWriter, const char* pName, const char* pType, const char* pDescription )
        {
            // The caller adds more attributes and must close the element with endElement.
            pWriter->beginElement( "variable", XmlElementMode_Empty );
            pWriter->writeAttribute( "name", pName );
            pWriter->writeAttribute( "type", pType );
            pWriter->writeAttribute( "description", pDescription );
        }

        // Overloaded by value type, so the template writeXml can call one name for every T.
        void writeNumberAttribute( XmlWriter* pWriter, const char* pName, int32_t value )
        {
            pWriter->writeIntAttribute( pName, value, NumberTexts< int32_t >::ValueFormat );
        }

        void writeNumberAttribute( XmlWriter* pWriter, const char* pName, uint32_t value )
        {
            pWriter->writeUintAttribute( pName, value, NumberTexts< uint32_t >::ValueFormat );
        }

        void writeNumberAttribute( XmlWriter* pWriter, const char* pName, float value )
        {
            pWriter->writeFloatAttribute( pName, value, NumberTexts< float >::ValueFormat );
        }

        const char* boolText( bool value )
        {
            // These are the same words that BoolIniVariable::setFromText accepts, so a written
            // value reads back.
            return value ? "true" : "false";
        }

        // Collects text in pieces of up to 2,047 characters and traces each piece at its level.
        struct TracePieceStream : WriteStream
        {
            // piece holds one byte more than this, so tracePiece can terminate even a full piece.
            static constexpr uint64_t PieceSize = 2047u;

            int32_t level;
            char piece[ PieceSize + 1u ];

            explicit TracePieceStream( int32_t traceLevelOfPieces )
                : WriteStream{}
                , level( traceLevelOfPieces )
                , piece{}
            {
                // tracePiece is registered as the function the stream calls to empty its window of
                // PieceSize bytes.
                open( piece, PieceSize, &TracePieceStream::tracePiece, "TraceWriteStream" );
            }

            ~TracePieceStream()
            {
                // Flushes on scope end, so a last, partial piece is traced too.
                flush( 0u );
            }

            // position counts the bytes written into the window. They are terminated and traced
            // through "%s", so '%' in the text is printed literally. The whole piece is then
            // offered again. For example, 2,047 written bytes get '\0' at index 2047 and the
            // function answers 2047.
            static uint64_t tracePiece( WriteStream* pStream, uint64_t /*wanted*/ )
            {
                TracePieceStream* pSelf = static_cast< TracePieceStream* >( pStream );
                const uint64_t taken = pSelf->position;
                if( taken != 0u )
                {
                    pSelf->piece[ taken ] = '\0';
                    const char* pPiece = pSelf->piece;
                    traceLevel( pSelf->level, "%s", pPiece );
                }
                pSelf->showWindow( pSelf->piece, PieceSize );
                return taken;
            }
        };

        // writes through a memory stream over the buffer and terminates; a text that does not fit is cut.
        template< typename Write >
        void writeToBuffer( char* pBuffer, uint64_t size, Write write )
        {
            // A null buffer or a zero size writes nothing, not even a terminator.
            if( pBuffer == nullptr || size == 0u )
            {
                return;
            }
            // The stream gets size - 1 bytes so one stays free for the terminator. For example,
            // size 8 and a 10-character value leave the first 7 characters and '\0' at index 7.
            MemoryWriteStream stream( pBuffer, size - 1u, nullptr, "<memory>" );
            write( &stream );
            const uint64_t written = stream.getWrittenSize();
            // Taking the smaller value keeps the terminator inside the buffer even if the stream
            // reports more than its window.
            pBuffer[ written < size - 1u ? written : size - 1u ] = '\0';
        }

        // The branches are exclusive. A known name is set, an unknown one is traced when
        // traceUnknownNames is true, and only otherwise is it echoed to pUnmatchedOutput. The
        // result reflects only the parser, not whether values parsed.
        bool readConfigText( WriteStream* pUnmatchedOutput, ReadStream* pInput, bool traceUnknownNames )
        {
            ConfigTextParser parser( pInput, "" );
            while( parser.parseConfigText() )
            {
                const char* pName = parser.getVariableName();
                const char* pValue = parser.getVariableValue();
                IniVariable* pVariable = IniVariables::find( pName );
                if( pVariable != nullptr )
                {
                    // A value that does not parse is ignored.
                    pVariable->setFromText( pValue );
                }
                else if( traceUnknownNames )
                {
                    traceWarning( "[base] inivariable '%s' not found!\n", pName );
                }
                else if( pUnmatchedOutput != nullptr )
                {
                    // Same name=value line form as writeModifiedVariables, so the echoed text can
                    // be read again.
                    formatString( pUnmatchedOutput, "%s=%s\n", pName, pValue );
                }
            }
            return parser.hasSucceeded();
        }
    }

    // Digits and '/' are allowed only after the first character; isValidIniName admits '/' at the
    // start separately.
    bool isIniNameCharacter( char c, bool first )
    {
        const bool letter = ( c >= 'A' && c <= 'Z' ) || ( c >= 'a' && c <= 'z' ) || c == '_';
        return first ? letter : letter || ( c >= '0' && c <= '9' ) || c == '/';
    }

    // Nothing to set up, since the registry is constant-initialised; always answers ErrorId_Ok.
    ErrorId initializeIniVariables()
    {
        return ErrorId_Ok;
    }

    // Only the name pointer is stored, not a copy, so the text must outlive the variable. If
    // registration fails the object stays unregistered: find never returns it and the destructor
    // does not unlink it.
    IniVariable::IniVariable( const char* pVariableName, const char* pVariableDescription, void* pUser )
        : pName( pVariableName )
        , pDescription( pVariableDescription != nullptr ? pVariableDescription : s_emptyText )
        , pUserPointer( pUser )
        , changed( 0u )
        , registered( 0u )
        , pNext( nullptr )
        , pPrevious( nullptr )
    {
        registerVariable();
    }

    IniVariable::~IniVariable()
    {
        // Only a registered variable is in the list; a failed or cleared registration leaves nothing to unlink.
        if( registered != 0u )
        {
            IniVariables::unlink( this );
        }
    }

    // Calling it again on a registered variable is harmless. A name that differs only in case from
    // a registered one counts as a duplicate, so "Width" is refused once "width" exists.
    bool IniVariable::registerVariable()
    {
        if( registered != 0u )
        {
            return true;
        }
        if( !isValidIniName( pName ) )
        {
            traceFatal( "Invalid ini name '%s' - has to be a valid identifier (no special characters (except '/' "
                        "allowed))\n",
                        pName );
            return false;
        }
        if( IniVariables::find( pName ) != nullptr )
        {
            traceFatal( "Duplicate ini variable '%s' found!\n", pName );
            return false;
        }
        IniVariables::link( this );
        return true;
    }

    // The text is cut to size - 1 characters; see writeToBuffer.
    void IniVariable::getValueText( char* pBuffer, uint64_t size ) const
    {
        writeToBuffer( pBuffer, size, [ this ]( WriteStream* pStream ) { writeValue( pStream ); } );
    }

    void IniVariable::getXmlText( char* pBuffer, uint64_t size ) const
    {
        writeToBuffer( pBuffer, size, [ this ]( WriteStream* pStream ) { writeXml( pStream ); } );
    }

    // Reached only on a real change, since each setValue returns early on equal values. The
    // callback already sees the new value.
    void IniVariable::markChanged()
    {
        changed = 1u;
        IniVariables::notify( this );
    }

    // Bool

    BoolIniVariable::BoolIniVariable( const char* pVariableName, bool initialValue, const char* pVariableDescription,
                                      void* pUser )
        : IniVariable( pVariableName, pVariableDescription, pUser )
        , value( initialValue ? 1u : 0u )
        , defaultValue( initialValue ? 1u : 0u )
    {
    }

    // Both are stored as 1 or 0, so the comparison is exact.
    bool BoolIniVariable::isModified() const
    {
        return value != defaultValue;
    }

    // Only "true" and "false" are accepted, in any case. "1" or "yes" answer false and leave the
    // value as it was. An accepted text answers true even when the value does not change.
    bool BoolIniVariable::setFromText( const char* pText )
    {
        if( isStringEqualIgnoreCase( pText, "true" ) )
        {
            setValue( true );
            return true;
        }
        if( isStringEqualIgnoreCase( pText, "false" ) )
        {
            setValue( false );
            return true;
        }
        return false;
    }

    void BoolIniVariable::writeValue( WriteStream* pStream ) const
    {
        formatString( pStream, "%s", boolText( value != 0u ) );
    }

    void BoolIniVariable::setDefaultToCurrent()
    {
        defaultValue = value;
    }

    void BoolIniVariable::resetToDefault()
    {
        // Goes through setValue, so a reset that changes the value fires the callback.
        setValue( defaultValue != 0u );
    }

    void BoolIniVariable::writeXml( WriteStream* pStream ) const
    {
        XmlWriter writer( pStream );
        beginVariableElement( &writer, pName, "bool", pDescription );
        writer.writeAttribute( "value", boolText( value != 0u ) );
        writer.writeAttribute( "default", boolText( defaultValue != 0u ) );
        writer.endElement();
    }

    // Equal values return early, so the callback fires only on an actual change.
    void BoolIniVariable::setValue( bool newValue )
    {
        const uint8_t byte = newValue ? 1u : 0u;
        if( byte == value )
        {
            return;
        }
        value = byte;
        markChanged();
    }

    // Numbers

    template< typename T >
    NumberIniVariable< T >::NumberIniVariable( const char* pVariableName, T initialValue,
                                               const char* pVariableDescription, void* pUser )
        : IniVariable( pVariableName, pVariableDescription, pUser )
        , value( initialValue )
        , defaultValue( initialValue )
        , minimum( T( 0 ) )
        , maximum( T( 0 ) )
        , hasRange( 0u )
    {
    }

    // With this constructor setValue clamps every later assignment. The initial value is stored as
    // given, without clamping.
    template< typename T >
    NumberIniVariable< T >::NumberIniVariable( const char* pVariableName, T initialValue, T minimumValue,
                                               T maximumValue, const char* pVariableDescription, void* pUser )
        : IniVariable( pVariableName, pVariableDescription, pUser )
        , value( initialValue )
        , defaultValue( initialValue )
        , minimum( minimumValue )
        , maximum( maximumValue )
        , hasRange( 1u )
    {
    }

    template< typename T >
    bool NumberIniVariable< T >::isModified() const
    {
        // A NaN compares unequal to everything, itself included.
        return value != defaultValue;
    }

    // Uses the printf-style format of NumberTexts for T.
    template< typename T >
    void NumberIniVariable< T >::writeValue( WriteStream* pStream ) const
    {
        formatString( pStream, NumberTexts< T >::ValueFormat, value );
    }

    template< typename T >
    void NumberIniVariable< T >::setDefaultToCurrent()
    {
        defaultValue = value;
    }

    template< typename T >
    void NumberIniVariable< T >::resetToDefault()
    {
        setValue( defaultValue );
    }

    template< typename T >
    void NumberIniVariable< T >::writeXml( WriteStream* pStream ) const
    {
        XmlWriter writer( pStream );
        beginVariableElement( &writer, pName, NumberTexts< T >::TypeName, pDescription );
        writeNumberAttribute( &writer, "value", value );
        writeNumberAttribute( &writer, "default", defaultValue );
        // The min and max attributes appear only for variables built with a range.
        if( hasRange != 0u )
        {
            writeNumberAttribute( &writer, "min", minimum );
            writeNumberAttribute( &writer, "max", maximum );
        }
        writer.endElement();
    }

    template< typename T >
    void NumberIniVariable< T >::setValue( T newValue )
    {
        // Example for a float range 0..1: 1.5 stores 1 and -2 stores 0. A float range whose
        // minimum exceeds maximum, or that has a NaN bound, fails the minimum <= maximum test, and
        // the value is stored unclamped. A NaN value passes both comparisons unclamped and then
        // never equals value, so each NaN assignment fires the callback.
        if( hasRange != 0u && ( std::is_integral_v< T > || minimum <= maximum ) )
        {
            if( newValue < minimum )
            {
                newValue = minimum;
            }
            else if( newValue > maximum )
            {
                newValue = maximum;
            }
        }
        if( newValue == value )
        {
            return;
        }
        value = newValue;
        markChanged();
    }

    // The member definitions exist only in this file, so these three instantiations are the only
    // NumberIniVariable types that link.
    template class NumberIniVariable< int32_t >;
    template class NumberIniVariable< uint32_t >;
    template class NumberIniVariable< float >;

    IntIniVariable::IntIniVariable( const char* pVariableName, int32_t initialValue, const char* pVariableDescription,
                                    void* pUser )
        : NumberIniVariable( pVariableName, initialValue, pVariableDescription, pUser )
    {
    }

    IntIniVariable::IntIniVariable( const char* pVariableName, int32_t initialValue, int32_t minimumValue,
                                    int32_t maximumValue, const char* pVariableDescription, void* pUser )
        : NumberIniVariable( pVariableName, initialValue, minimumValue, maximumValue, pVariableDescription, pUser )
    {
    }

    // Null text or a parse error answers false and keeps the value. A parsed number still goes
    // through setValue's clamping, so with range 0..100 the text "250" stores 100 and answers
    // true.
    bool IntIniVariable::setFromText( const char* pText )
    {
        int32_t parsed = 0;
        const char* pCursor = pText;
        if( pText == nullptr || parseInt32( &parsed, &pCursor ) != ErrorId_Ok )
        {
            return false;
        }
        setValue( parsed );
        return true;
    }

    UintIniVariable::UintIniVariable( const char* pVariableName, uint32_t initialValue,
                                      const char* pVariableDescription, void* pUser )
        : NumberIniVariable( pVariableName, initialValue, pVariableDescription, pUser )
    {
    }

    UintIniVariable::UintIniVariable( const char* pVariableName, uint32_t initialValue, uint32_t minimumValue,
                                      uint32_t maximumValue, const char* pVariableDescription, void* pUser )
        : NumberIniVariable( pVariableName, initialValue, minimumValue, maximumValue, pVariableDescription, pUser )
    {
    }

    // Same flow as the int version: failure keeps the value, and success clamps through setValue.
    bool UintIniVariable::setFromText( const char* pText )
    {
        uint32_t parsed = 0u;
        if( pText == nullptr || parseUint32( &parsed, pText ) != ErrorId_Ok )
        {
            return false;
        }
        setValue( parsed );
        return true;
    }

    FloatIniVariable::FloatIniVariable( const char* pVariableName, float initialValue,
                                        const char* pVariableDescription, void* pUser )
        : NumberIniVariable( pVariableName, initialValue, pVariableDescription, pUser )
    {
    }

    FloatIniVariable::FloatIniVariable( const char* pVariableName, float initialValue, float minimumValue,
                                        float maximumValue, const char* pVariableDescription, void* pUser )
        : NumberIniVariable( pVariableName, initialValue, minimumValue, maximumValue, pVariableDescription, pUser )
    {
    }

    // Same flow as the int version, with a float parse.
    bool FloatIniVariable::setFromText( const char* pText )
    {
        float parsed = 0.0f;
        if( pText == nullptr || parseFloat( &parsed, pText ) != ErrorId_Ok )
        {
            return false;
        }
        setValue( parsed );
        return true;
    }

    // Calls the registry callback directly, without setting the changed flag as markChanged does.
    void FloatIniVariable::notifyChange( IniVariable* pVariable )
    {
        IniVariables::notify( pVariable );
    }

    // String

    StringIniVariable::StringIniVariable( const char* pVariableName, const char* pDefaultText,
                                          const char* pVariableDescription, void* pUser )
        : IniVariable( pVariableName, pVariableDescription, pUser )
        , ownsValue( 0u )
        , ownsDefault( 0u )
        , pValue( pDefaultText )
        , pDefault( pDefaultText )
        , pTextAllocator( nullptr )
    {
    }

    // Frees any owned copies; the base destructor then unlinks the variable.
    StringIniVariable::~StringIniVariable()
    {
        release();
    }

    // While the variable owns a copy, the allocator that made it is kept, so every free goes back
    // to it. Only with no owned text is the current registry allocator picked up. For example,
    // after setTextAllocator(A) and a change, a later setTextAllocator(B) still leaves copies made
    // with A until both owned texts are gone.
    MemoryAllocator* StringIniVariable::getOwnedTextAllocator()
    {
        const bool ownsAny = ( ownsValue != 0u && pValue != nullptr ) || ( ownsDefault != 0u && pDefault != nullptr );
        if( !ownsAny )
        {
            pTextAllocator = IniVariables::getTextAllocator();
        }
        return pTextAllocator;
    }

    bool StringIniVariable::isModified() const
    {
        return !isStringEqual( pValue, pDefault );
    }

    bool StringIniVariable::setFromText( const char* pText )
    {
        setValue( pText );
        // Only a copy that could not be made leaves a different text behind.
        return isStringEqual( pValue, pText );
    }

    void StringIniVariable::writeValue( WriteStream* pStream ) const
    {
        pStream->writeString( pValue );
    }

    void StringIniVariable::setDefaultToCurrent()
    {
        // An equal default needs no copy.
        if( isStringEqual( pValue, pDefault ) )
        {
            return;
        }
        MemoryAllocator* pAllocator = getOwnedTextAllocator();
        // The default gets its own copy, so it never aliases the value. A null value yields a null
        // default.
        const char* pCopy =
            pValue != nullptr && pAllocator != nullptr ? duplicateString( pAllocator, pValue ) : nullptr;
        // A failed copy leaves the default as it was.
        if( pValue != nullptr && pCopy == nullptr )
        {
            return;
        }
        if( ownsDefault != 0u )
        {
            MemoryAllocator::freeIfSet( pTextAllocator, pDefault );
        }
        pDefault = pCopy;
        ownsDefault = 1u;
    }

    void StringIniVariable::resetToDefault()
    {
        // setValue copies the default into a fresh value, so the two never share storage
        // afterwards.
        setValue( pDefault );
    }

    // The constructor's text is never freed, since both owns flags start at 0. Afterwards both
    // pointers are null; unregisterAll also ends each variable this way.
    void StringIniVariable::release()
    {
        if( ownsValue != 0u && pTextAllocator != nullptr )
        {
            MemoryAllocator::freeIfSet( pTextAllocator, pValue );
        }
        if( ownsDefault != 0u && pTextAllocator != nullptr )
        {
            MemoryAllocator::freeIfSet( pTextAllocator, pDefault );
        }
        pValue = nullptr;
        pDefault = nullptr;
        ownsValue = 0u;
        ownsDefault = 0u;
    }

    void StringIniVariable::writeXml( WriteStream* pStream ) const
    {
        XmlWriter writer( pStream );
        beginVariableElement( &writer, pName, "string", pDescription );
        writer.writeAttribute( "value", pValue );
        writer.writeAttribute( "default", pDefault );
        writer.endElement();
    }

    // The text passed to the constructor is borrowed. The first change copies the new text, and
    // each later change allocates a new copy and frees the previous owned one. A null text stores
    // null.
    void StringIniVariable::setValue( const char* pText )
    {
        if( isStringEqual( pValue, pText ) )
        {
            return;
        }
        MemoryAllocator* pAllocator = getOwnedTextAllocator();
        // Copied before the old text goes: the new text may be a piece of it.
        const char* pCopy =
            pText != nullptr && pAllocator != nullptr ? duplicateString( pAllocator, pText ) : nullptr;
        // A failed copy keeps the old value and fires no callback.
        if( pText != nullptr && pCopy == nullptr )
        {
            return;
        }
        if( ownsValue != 0u )
        {
            MemoryAllocator::freeIfSet( pTextAllocator, pValue );
        }
        pValue = pCopy;
        ownsValue = 1u;
        markChanged();
    }

    // Registry

    void IniVariables::link( IniVariable* pVariable )
    {
        // Pushes at the front, so registration costs constant time and the newest variable heads
        // the list.
        pVariable->pPrevious = nullptr;
        pVariable->pNext = s_registry.pHead;
        if( s_registry.pHead != nullptr )
        {
            s_registry.pHead->pPrevious = pVariable;
        }
        s_registry.pHead = pVariable;
        pVariable->registered = 1u;
        s_registry.count += 1u;
    }

    // The head check handles the front element, whose pPrevious is null. Callers unlink only
    // registered variables, which keeps count from wrapping.
    void IniVariables::unlink( IniVariable* pVariable )
    {
        if( pVariable->pPrevious != nullptr )
        {
            pVariable->pPrevious->pNext = pVariable->pNext;
        }
        if( pVariable->pNext != nullptr )
        {
            pVariable->pNext->pPrevious = pVariable->pPrevious;
        }
        if( s_registry.pHead == pVariable )
        {
            s_registry.pHead = pVariable->pNext;
        }
        pVariable->pNext = nullptr;
        pVariable->pPrevious = nullptr;
        pVariable->registered = 0u;
        s_registry.count -= 1u;
    }

    void IniVariables::notify( IniVariable* pVariable )
    {
        if( s_registry.changeCallback != nullptr )
        {
            s_registry.changeCallback( pVariable, s_registry.pChangeUserData );
        }
    }

    // A linear, case-insensitive scan. Registration refuses duplicates, so at most one variable
    // matches.
    IniVariable* IniVariables::find( const char* pName )
    {
        for( IniVariable* pVariable = s_registry.pHead; pVariable != nullptr; pVariable = pVariable->pNext )
        {
            if( isStringEqualIgnoreCase( pVariable->pName, pName ) )
            {
                return pVariable;
            }
        }
        return nullptr;
    }

    uint64_t IniVariables::getCount()
    {
        return s_registry.count;
    }

    // Writes in list order, newest first. The caller's array must hold at least getCount entries.
    void IniVariables::getAll( IniVariable** ppVariables )
    {
        for( IniVariable* pVariable = s_registry.pHead; pVariable != nullptr; pVariable = pVariable->pNext )
        {
            *ppVariables++ = pVariable;
        }
    }

    // Hands out the address of the live head pointer, so a walk through pNext from it also sees
    // later registrations.
    IniVariable* const* IniVariables::getListHead( IniVariableListHead* pRecord )
    {
        pRecord->ppRegistryHead = &s_registry.pHead;
        return pRecord->ppRegistryHead;
    }

    void IniVariables::setChangeCallback( IniVariableChangeCallback function, void* pUserData )
    {
        s_registry.changeCallback = function;
        s_registry.pChangeUserData = pUserData;
    }

    // An unknown name traces a warning and answers false. Otherwise the variable's own parse
    // result is returned.
    bool IniVariables::setFromText( const char* pName, const char* pText )
    {
        IniVariable* pVariable = find( pName );
        if( pVariable == nullptr )
        {
            traceWarning( "[base] inivariable '%s' not found!\n", pName );
            return false;
        }
        return pVariable->setFromText( pText );
    }

    // Each variable whose value changes fires the change callback.
    void IniVariables::resetAllToDefault()
    {
        for( IniVariable* pVariable = s_registry.pHead; pVariable != nullptr; pVariable = pVariable->pNext )
        {
            pVariable->resetToDefault();
        }
    }

    void IniVariables::unregisterAll()
    {
        // Owned texts are freed through release before the links are cut. A variable destroyed
        // later skips unlink, because its registered flag is 0.
        IniVariable* pVariable = s_registry.pHead;
        while( pVariable != nullptr )
        {
            IniVariable* pNext = pVariable->pNext;
            pVariable->release();
            // The variables outlive the registry: their own links and flag must not point into it any more.
            pVariable->pNext = nullptr;
            pVariable->pPrevious = nullptr;
            pVariable->registered = 0u;
            pVariable = pNext;
        }
        s_registry.pHead = nullptr;
        s_registry.count = 0u;
    }

    void IniVariables::printRegistered()
    {
        traceVerbose( "Registered Inivariables:\n" );
        traceVerbose( "=========================\n" );
        {
            // The inner scope makes the stream's destructor trace the last piece before the
            // closing line.
            TracePieceStream stream( TraceLevel_Verbose );
            for( IniVariable* pVariable = s_registry.pHead; pVariable != nullptr; pVariable = pVariable->pNext )
            {
                pVariable->writeXml( &stream );
            }
        }
        traceVerbose( "=========================\n" );
    }

    // Only variables that differ from their default are written, one name=value line each, which
    // readVariablesFromFile can read back. It always answers true.
    bool IniVariables::writeModifiedVariables( WriteStream* pStream )
    {
        for( IniVariable* pVariable = s_registry.pHead; pVariable != nullptr; pVariable = pVariable->pNext )
        {
            if( pVariable->isModified() )
            {
                formatString( pStream, "%s=", pVariable->pName );
                pVariable->writeValue( pStream );
                pStream->writeByte( '\n' );
            }
        }
        return true;
    }

    bool IniVariables::writeModifiedVariablesWithTrailer( WriteStream* pStream, const char* pTrailer )
    {
        writeModifiedVariables( pStream );
        // The trailer is written even when no variable was modified, and through "%s", so '%' in
        // it stays literal.
        formatString( pStream, "%s", pTrailer );
        return true;
    }

    bool IniVariables::readVariablesFromFile( WriteStream* pUnmatchedOutput, ReadStream* pInput )
    {
        traceVerbose( "IniVariables::readVariablesFromFile\n" );
        // Unknown names are echoed to pUnmatchedOutput rather than traced.
        return readConfigText( pUnmatchedOutput, pInput, false );
    }

    bool IniVariables::readVariables( ReadStream* pInput )
    {
        // Unknown names are traced as warnings, and nothing is echoed.
        return readConfigText( nullptr, pInput, true );
    }

    void IniVariables::setTextAllocator( MemoryAllocator* pAllocator )
    {
        s_registry.pTextAllocator = pAllocator;
    }

    MemoryAllocator* IniVariables::getTextAllocator()
    {
        // An allocator set by setTextAllocator wins; otherwise each call answers the calling
        // thread's allocator.
        return s_registry.pTextAllocator != nullptr ? s_registry.pTextAllocator : getThreadAllocator();
    }
}
