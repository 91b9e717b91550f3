#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

namespace quor::test
{
    // Sets an environment variable (null: removes it) for the scope of a test; the old state comes back after.
    class ScopedVariable
    {
      public:
        ScopedVariable( const char* pName, const char* pValue ) : m_name( pName )
        {
            const char* pOld = getenv( pName );
            m_hadOld = pOld != nullptr;
            m_old = m_hadOld ? pOld : "";
            if( pValue != nullptr )
            {
                setenv( pName, pValue, 1 );
            }
            else
            {
                unsetenv( pName );
            }
        }
        ~ScopedVariable()
        {
            if( m_hadOld )
            {
                setenv( m_name.c_str(), m_old.c_str(), 1 );
            }
            else
            {
                unsetenv( m_name.c_str() );
            }
        }
        ScopedVariable( const ScopedVariable& ) = delete;
        ScopedVariable& operator=( const ScopedVariable& ) = delete;

      private:
        std::string m_name;
        bool m_hadOld;
        std::string m_old;
    };

    // The local time zone for the scope of a test, as a POSIX rule such as "CET-1CEST,M3.5.0,M10.5.0/3", so
    // no zone database is needed.
    class ScopedTimeZone
    {
      public:
        explicit ScopedTimeZone( const char* pZone ) : m_variable( "TZ", pZone ) { tzset(); }
        ScopedTimeZone( const ScopedTimeZone& ) = delete;
        ScopedTimeZone& operator=( const ScopedTimeZone& ) = delete;

      private:
        // Members end in reverse order: TZ comes back first, then the zone is read again.
        struct ZoneReset
        {
            ~ZoneReset() { tzset(); }
        };

        ZoneReset m_reset;
        ScopedVariable m_variable;
    };
}
