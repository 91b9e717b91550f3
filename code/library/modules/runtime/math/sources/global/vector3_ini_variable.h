#pragma once

#include "base/sources/global/ini_variables.h"
#include "math/sources/global/math_types.h"

namespace quor
{
    // An ini variable whose value is a Vector3, optionally held inside per-component limits.
    class Vector3IniVariable : public IniVariable
    {
      public:
        Vector3IniVariable( const char* pVariableName, const Vector3& initialValue,
                            const char* pVariableDescription = nullptr, void* pUser = nullptr );
        Vector3IniVariable( const char* pVariableName, const Vector3& initialValue, const Vector3& minimumValue,
                            const Vector3& maximumValue, const char* pVariableDescription = nullptr,
                            void* pUser = nullptr );

        // Differs from the default by more than the float epsilon in any component.
        bool isModified() const override;
        bool setFromText( const char* pText ) override { return parseValue( pText ); }
        void writeValue( WriteStream* pStream ) const override { formatValue( pStream ); }
        void setDefaultToCurrent() override { defaultValue = value; }
        void resetToDefault() override { setValue( defaultValue ); }
        void writeXml( WriteStream* pStream ) const override { writeDescription( pStream ); }

        // Clamps each component to the limits; a value within 0.001 of the current one in every component changes
        // nothing, otherwise the value is stored, the changed flag set and the change callback told.
        void setValue( const Vector3& newValue );
        // Three floats separated by white space; false (value unchanged) when they cannot be read.
        bool parseValue( const char* pText );
        // "%f %f %f".
        void formatValue( WriteStream* pStream ) const;
        // The variable's XML element (type "vector3", components joined by commas), without a line feed.
        void writeDescription( WriteStream* pStream ) const;

        const Vector3& getValue() const { return value; }
        const Vector3& getDefault() const { return defaultValue; }

      private:
        Vector3 value;
        Vector3 defaultValue;
        Vector3 minimum;
        Vector3 maximum;
        uint8_t hasLimits;
    };
}
