/*
 * Checks CommandLine over an argv-style pointer array. findArgument matches by prefix,
 * getArgumentValue accepts both "-name value" and "-name=value", and removeArguments edits the
 * caller's pointer array in place. Arguments owns that array and hands its data to the command
 * line. Console output is captured to check the warning printed when a name has no value after it.
 */
#include "base/sources/global/command_line.h"

#include "testsupport/sources/global/test_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quor
{
    namespace
    {
        struct Arguments
        {
            std::vector< const char* > pointers;
            CommandLine commandLine;

            // pointers is declared before commandLine, so the array exists when set receives its
            // data and outlives the command line; the tests later read this same array to see what
            // removeArguments changed.
            explicit Arguments( std::vector< const char* > texts ) : pointers( std::move( texts ) )
            {
                commandLine.set( int32_t( pointers.size() ), pointers.data() );
            }
        };
    }

    TEST( CommandLine, FindArgumentMatchesPrefixes )
    {
        Arguments arguments( { "/srv/server", "-purgeSaveData", "-log=server" } );
        const CommandLine& commandLine = arguments.commandLine;
        // An argument matches when it begins with the given name, so "-purge" finds
        // "-purgeSaveData".
        EXPECT_TRUE( commandLine.findArgument( "-purge" ) );
        EXPECT_TRUE( commandLine.findArgument( "-purgeSaveData" ) );
        EXPECT_TRUE( commandLine.findArgument( "-log" ) );
        // A name longer than every argument matches none, and "purge" fails because matching
        // starts at the argument's first character.
        EXPECT_FALSE( commandLine.findArgument( "-purgeSaveDataNow" ) );
        EXPECT_FALSE( commandLine.findArgument( "purge" ) );
        EXPECT_TRUE( commandLine.findArgument( "" ) );  // matches the first argument
        // A null name finds something whenever there is at least one argument, and nothing in an
        // empty list.
        EXPECT_TRUE( commandLine.findArgument( nullptr ) );

        Arguments empty( {} );
        EXPECT_FALSE( empty.commandLine.findArgument( nullptr ) );
        EXPECT_FALSE( empty.commandLine.findArgument( "-log" ) );
    }

    TEST( CommandLine, ArgumentValues )
    {
        struct Case
        {
            std::vector< const char* > arguments;
            bool found;
            const char* pValue;  // null: the value is not looked at
            const char* pOutput;
        };
        // pValue set to nullptr means the value is not checked. An empty value, whether as
        // "-config=" or as an empty next argument, counts as not found.
        const Case cases[] = {
            { { "server", "-config", "my.json" }, true, "my.json", "" },
            { { "server", "-config=other.json", "more" }, true, "other.json", "" },
            { { "server", "-config=", "more" }, false, "", "" },
            { { "server", "-config", "" }, false, "", "" },
            { { "server", "-config" },
              false,
              nullptr,
              "The -config parameter needs to be followed by a value, ignoring this parameter\n" },
            { { "server", "-configuration", "x" }, true, "x", "" },  // a prefix match as well
            { { "server", "-other" }, false, nullptr, "" },
        };
        for( const Case& c : cases )
        {
            Arguments arguments( c.arguments );
            const char* pValue = nullptr;
            bool found = false;
            // Only the trailing "-config" case prints; every other case must stay silent.
            EXPECT_EQ( c.pOutput,
                       test::captureOutput(
                           [ & ] { found = arguments.commandLine.getArgumentValue( &pValue, "-config" ); } ) );
            EXPECT_EQ( c.found, found );
            if( c.pValue != nullptr )
            {
                ASSERT_NE( nullptr, pValue );
                EXPECT_STREQ( c.pValue, pValue );
            }
        }

        // A trailing match is reported and skipped; a later one may still give the value.
        Arguments trailing( { "server", "-log", "-log=file" } );
        const char* pValue = nullptr;
        // The first "-log" is not trailing: it takes the whole next argument, "-log=file", as its
        // value.
        EXPECT_TRUE( trailing.commandLine.getArgumentValue( &pValue, "-log" ) );
        EXPECT_STREQ( "-log=file", pValue );
        Arguments last( { "-x=1", "-x" } );
        // "-x=1" supplies "1" even though a trailing "-x" follows it.
        EXPECT_TRUE( last.commandLine.getArgumentValue( &pValue, "-x" ) );
        EXPECT_STREQ( "1", pValue );

        // An empty name matches every argument.
        Arguments any( { "first", "second" } );
        // An empty name matches "first", which then takes "second" as its value.
        EXPECT_TRUE( any.commandLine.getArgumentValue( &pValue, "" ) );
        EXPECT_STREQ( "second", pValue );
    }

    TEST( CommandLine, RemoveArguments )
    {
        Arguments arguments( { "a0", "a1", "a2", "a3", "a4" } );
        // Removes two arguments starting at index 2 (a2 and a3), shifts a4 down, and sets the
        // freed slots to null.
        arguments.commandLine.removeArguments( 2, 2 );
        ASSERT_EQ( 3, arguments.commandLine.argumentCount );
        EXPECT_STREQ( "a0", arguments.pointers[ 0 ] );
        EXPECT_STREQ( "a1", arguments.pointers[ 1 ] );
        EXPECT_STREQ( "a4", arguments.pointers[ 2 ] );
        EXPECT_EQ( nullptr, arguments.pointers[ 3 ] );
        EXPECT_EQ( nullptr, arguments.pointers[ 4 ] );

        // Runs past the end are cut at the end; runs outside the list do nothing.
        arguments.commandLine.removeArguments( 1, 10 );
        ASSERT_EQ( 1, arguments.commandLine.argumentCount );
        EXPECT_EQ( nullptr, arguments.pointers[ 1 ] );
        // Index 1 now equals the count and -1 is negative, so both calls change nothing.
        arguments.commandLine.removeArguments( 1, 1 );
        arguments.commandLine.removeArguments( -1, 1 );
        EXPECT_EQ( 1, arguments.commandLine.argumentCount );
        EXPECT_STREQ( "a0", arguments.pointers[ 0 ] );
    }
}
