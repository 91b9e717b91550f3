#pragma once

#include "base/sources/global/error.h"
#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/stream.h"

#include <cstdint>

namespace quor
{
    // A named, typed tunable that registers itself in the process-wide registry when it is constructed (unless its
    // name is invalid or taken). Names are compared ignoring ASCII case and use '/' between groups. The registry is
    // not synchronised: construction, destruction, lookup and changes happen on one thread at a time.
    class IniVariable
    {
    public:
        IniVariable( const char* pVariableName, const char* pVariableDescription, void* pUser );
        virtual ~IniVariable();

        IniVariable( const IniVariable& ) = delete;
        IniVariable& operator=( const IniVariable& ) = delete;

        virtual bool isModified() const = 0;
        virtual bool setFromText( const char* pText ) = 0;
        virtual void writeValue( WriteStream* pStream ) const = 0;
        virtual void setDefaultToCurrent() = 0;
        virtual void resetToDefault() = 0;
        // Frees owned memory; only the string kind owns any.
        virtual void release() {}
        // One element without a line feed.
        virtual void writeXml( WriteStream* pStream ) const = 0;
        // Reserved for kinds that need it; nothing calls it.
        virtual uint64_t getReservedValue() const { return 0u; }

        // Registers a variable that is not registered yet: false (with a trace) for an invalid or taken name.
        bool registerVariable();
        // Cut to size - 1 characters and terminated.
        void getValueText( char* pBuffer, uint64_t size ) const;
        void getXmlText( char* pBuffer, uint64_t size ) const;

        const char* getName() const { return pName; }
        const char* getDescription() const { return pDescription; }
        void* getUserPointer() const { return pUserPointer; }
        bool isChanged() const { return changed != 0u; }
        bool isRegistered() const { return registered != 0u; }
        IniVariable* getNext() const { return pNext; }

    protected:
        // Sets the changed flag and tells the change callback.
        void markChanged();

        const char* pName;  // not copied
        const char* pDescription;
        void* pUserPointer;
        uint8_t changed;
        uint8_t registered;
        IniVariable* pNext;
        IniVariable* pPrevious;

        friend class IniVariables;
    };

    class BoolIniVariable : public IniVariable
    {
    public:
        BoolIniVariable( const char* pVariableName, bool defaultValue, const char* pVariableDescription = nullptr,
                         void* pUser = nullptr );

        bool isModified() const override;
        bool setFromText( const char* pText ) override;
        void writeValue( WriteStream* pStream ) const override;
        void setDefaultToCurrent() override;
        void resetToDefault() override;
        void writeXml( WriteStream* pStream ) const override;

        void setValue( bool newValue );
        bool getValue() const { return value != 0u; }
        bool getDefault() const { return defaultValue != 0u; }

    private:
        uint8_t value;
        uint8_t defaultValue;
    };

    // The number kinds: value, default and an optional range. A value set outside the range is clamped (for
    // floats only while the range is ordered, minimum <= maximum). Setting the current value again changes
    // nothing; a float NaN is never equal to anything, so it always counts as a change.
    template< typename T >
    class NumberIniVariable : public IniVariable
    {
    public:
        NumberIniVariable( const char* pVariableName, T initialValue, const char* pVariableDescription, void* pUser );
        NumberIniVariable( const char* pVariableName, T initialValue, T minimumValue, T maximumValue,
                           const char* pVariableDescription, void* pUser );

        // For floats a NaN on either side counts as modified.
        bool isModified() const override;
        void writeValue( WriteStream* pStream ) const override;
        void setDefaultToCurrent() override;
        void resetToDefault() override;
        void writeXml( WriteStream* pStream ) const override;

        void setValue( T newValue );
        T getValue() const { return value; }
        T getDefault() const { return defaultValue; }
        T getMinimum() const { return minimum; }
        T getMaximum() const { return maximum; }

    protected:
        T value;
        T defaultValue;
        T minimum;
        T maximum;
        uint8_t hasRange;
    };

    class IntIniVariable : public NumberIniVariable< int32_t >
    {
    public:
        IntIniVariable( const char* pVariableName, int32_t initialValue, const char* pVariableDescription = nullptr,
                        void* pUser = nullptr );
        IntIniVariable( const char* pVariableName, int32_t initialValue, int32_t minimumValue, int32_t maximumValue,
                        const char* pVariableDescription = nullptr, void* pUser = nullptr );

        bool setFromText( const char* pText ) override;
    };

    class UintIniVariable : public NumberIniVariable< uint32_t >
    {
    public:
        UintIniVariable( const char* pVariableName, uint32_t initialValue, const char* pVariableDescription = nullptr,
                         void* pUser = nullptr );
        UintIniVariable( const char* pVariableName, uint32_t initialValue, uint32_t minimumValue,
                         uint32_t maximumValue, const char* pVariableDescription = nullptr, void* pUser = nullptr );

        // Blanks, an optional '+', blanks, then decimal digits; what follows the digits is ignored.
        bool setFromText( const char* pText ) override;
    };

    class FloatIniVariable : public NumberIniVariable< float >
    {
    public:
        FloatIniVariable( const char* pVariableName, float initialValue, const char* pVariableDescription = nullptr,
                          void* pUser = nullptr );
        FloatIniVariable( const char* pVariableName, float initialValue, float minimumValue, float maximumValue,
                          const char* pVariableDescription = nullptr, void* pUser = nullptr );

        bool setFromText( const char* pText ) override;

        // Tells the change callback about a change made outside setValue (the vector kind uses it).
        static void notifyChange( IniVariable* pVariable );
    };

    extern template class NumberIniVariable< int32_t >;
    extern template class NumberIniVariable< uint32_t >;
    extern template class NumberIniVariable< float >;

    // Starts with the given default text (not copied) as value and default; texts set later are duplicated
    // through the ini text allocator and owned.
    class StringIniVariable : public IniVariable
    {
    public:
        StringIniVariable( const char* pVariableName, const char* pDefaultText,
                           const char* pVariableDescription = nullptr, void* pUser = nullptr );
        ~StringIniVariable() override;

        bool isModified() const override;
        bool setFromText( const char* pText ) override;
        void writeValue( WriteStream* pStream ) const override;
        void setDefaultToCurrent() override;
        void resetToDefault() override;
        void release() override;
        void writeXml( WriteStream* pStream ) const override;

        // A text that cannot be copied (no memory) leaves the value as it was.
        void setValue( const char* pText );
        const char* getValue() const { return pValue; }
        const char* getDefault() const { return pDefault; }

    private:
        MemoryAllocator* getOwnedTextAllocator();

        uint8_t ownsValue;
        uint8_t ownsDefault;
        const char* pValue;
        const char* pDefault;
        MemoryAllocator* pTextAllocator;  // where the owned texts came from
    };

    using IniVariableChangeCallback = void ( * )( IniVariable* pVariable, void* pUserData );

    // A start for walking the registry.
    struct IniVariableListHead
    {
        IniVariable* const* ppRegistryHead;
    };

    // The registry: a doubly linked list from the newest variable to the oldest.
    class IniVariables
    {
    public:
        static IniVariable* find( const char* pName );
        static uint64_t getCount();
        // The array must hold getCount() entries.
        static void getAll( IniVariable** ppVariables );
        static IniVariable* const* getListHead( IniVariableListHead* pRecord );
        static void setChangeCallback( IniVariableChangeCallback function, void* pUserData );
        static bool setFromText( const char* pName, const char* pText );
        static void resetAllToDefault();
        // Releases owned texts and empties the registry; the variables stay usable, unregistered.
        static void unregisterAll();
        static void printRegistered();
        static bool writeModifiedVariables( WriteStream* pStream );
        static bool writeModifiedVariablesWithTrailer( WriteStream* pStream, const char* pTrailer );
        // Config text: known names are set, the others written as "name=value" lines to unmatchedOutput.
        static bool readVariablesFromFile( WriteStream* pUnmatchedOutput, ReadStream* pInput );
        // Config text: unknown names are traced.
        static bool readVariables( ReadStream* pInput );

        // Where string variables copy their texts; the thread's allocator when none is set.
        static void setTextAllocator( MemoryAllocator* pAllocator );
        static MemoryAllocator* getTextAllocator();

    private:
        friend class IniVariable;
        friend class FloatIniVariable;

        static void link( IniVariable* pVariable );
        static void unlink( IniVariable* pVariable );
        static void notify( IniVariable* pVariable );
    };

    // The start-up step of ini variables: nothing to do.
    ErrorId initializeIniVariables();

    // Letters and '_' (first) or also digits and '/' (further characters).
    bool isIniNameCharacter( char c, bool first );
}
