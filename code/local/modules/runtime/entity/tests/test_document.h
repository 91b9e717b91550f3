/*
 * A tree of named values held in memory: each Node maps names to scalars or child nodes and keeps
 * the order in which its keys were first written. A path stack holds the current object, with the
 * root at the bottom; enterObject pushes onto it and leaveObject pops from it. A writer creates
 * missing objects on entry. reader() returns a document that shares the same nodes, starts at the
 * root and creates nothing. Every integer is stored as 64 bits, and only the first error set is
 * kept.
 */
#pragma once

#include "base/sources/global/error.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace quor::test
{
    // A save document in memory with the operations entity save and load use: objects entered by name, named
    // values written and read. Integers read back as any integer width (as a document reader widens them).
    class TestDocument
    {
    public:
        struct Node;
        using Value = std::variant< uint64_t, int64_t, float, bool, std::shared_ptr< Node > >;
        struct Node
        {
            std::map< std::string, Value > values;
            // put appends a key only on its first write, so rewriting a value keeps its original
            // position.
            std::vector< std::string > order;  // keys in the order they were written
        };

        // The root is always at the bottom of the path; leaveObject never pops it.
        TestDocument() : root( std::make_shared< Node >() ) { path.push_back( root ); }

        // A reader over the same content.
        TestDocument reader() const
        {
            // The copy shares the root instead of duplicating the tree, so later writes through
            // the original are visible to the reader.
            TestDocument copy;
            copy.root = root;
            // The reader starts at the root, whatever object the writer is currently in.
            copy.path = { root };
            copy.writing = false;
            return copy;
        }

        bool hasError() const { return error != ErrorId_Ok; }
        ErrorId getError() const { return error; }
        void setError( ErrorId value )
        {
            // The first error wins: later calls, including one with ErrorId_Ok, do not change a
            // stored error.
            if( error == ErrorId_Ok )
            {
                error = value;
            }
        }

        bool enterObject( const char* pName )
        {
            Node& node = *path.back();
            auto found = node.values.find( pName );
            if( found == node.values.end() )
            {
                // A reader asked for a missing object returns false and leaves the path unchanged.
                if( !writing )
                {
                    return false;
                }
                auto child = std::make_shared< Node >();
                put( pName, child );
                path.push_back( child );
                return true;
            }
            // A name that holds a scalar is not an object, even for a writer. The value is not
            // overwritten and the path stays unchanged.
            if( !std::holds_alternative< std::shared_ptr< Node > >( found->second ) )
            {
                return false;
            }
            path.push_back( std::get< std::shared_ptr< Node > >( found->second ) );
            return true;
        }
        void leaveObject()
        {
            // Extra calls at the root do nothing, so a caller should call leaveObject only after a
            // successful enterObject.
            if( path.size() > 1u )
            {
                path.pop_back();
            }
        }

        bool writeBool( const char* pName, bool value ) { return put( pName, value ); }
        bool writeFloat( const char* pName, float value ) { return put( pName, value ); }
        // Widened to uint64_t, so the value reads back through any of the integer readers.
        bool writeUInt32( const char* pName, uint32_t value ) { return put( pName, uint64_t( value ) ); }
        bool writeUInt64( const char* pName, uint64_t value ) { return put( pName, value ); }
        bool writeInt64( const char* pName, int64_t value ) { return put( pName, value ); }

        bool readBool( bool* pValue, const char* pName ) const
        {
            const Value* pFound = find( pName );
            // The stored type must match exactly; for example, a float is never read as a bool.
            if( pFound == nullptr || !std::holds_alternative< bool >( *pFound ) )
            {
                return false;
            }
            *pValue = std::get< bool >( *pFound );
            return true;
        }
        bool readFloat( float* pValue, const char* pName ) const
        {
            const Value* pFound = find( pName );
            if( pFound == nullptr || !std::holds_alternative< float >( *pFound ) )
            {
                return false;
            }
            *pValue = std::get< float >( *pFound );
            return true;
        }
        bool readUInt32( uint32_t* pValue, const char* pName ) const
        {
            uint64_t value = 0u;
            if( !readUInt64( &value, pName ) )
            {
                return false;
            }
            *pValue = uint32_t( value );
            return true;
        }
        bool readUInt64( uint64_t* pValue, const char* pName ) const
        {
            const Value* pFound = find( pName );
            if( pFound == nullptr )
            {
                return false;
            }
            if( std::holds_alternative< uint64_t >( *pFound ) )
            {
                *pValue = std::get< uint64_t >( *pFound );
                return true;
            }
            if( std::holds_alternative< int64_t >( *pFound ) )
            {
                *pValue = uint64_t( std::get< int64_t >( *pFound ) );
                return true;
            }
            return false;
        }
        bool readInt64( int64_t* pValue, const char* pName ) const
        {
            uint64_t value = 0u;
            if( !readUInt64( &value, pName ) )
            {
                return false;
            }
            *pValue = int64_t( value );
            return true;
        }

        // Keys of the current object in writing order.
        std::vector< std::string > keys() const { return path.back()->order; }
        bool has( const char* pName ) const { return find( pName ) != nullptr; }
        // Looks only in the current object, never in its parents.
        const Value* find( const char* pName ) const
        {
            const Node& node = *path.back();
            auto found = node.values.find( pName );
            return found != node.values.end() ? &found->second : nullptr;
        }

        // Public so tests can switch modes; reader() sets it to false.
        bool writing = true;

    private:
        bool put( const char* pName, Value value )
        {
            Node& node = *path.back();
            if( node.values.find( pName ) == node.values.end() )
            {
                node.order.push_back( pName );
            }
            // A value of any type replaces the previous one under the same name.
            node.values[ pName ] = std::move( value );
            return true;
        }

        std::shared_ptr< Node > root;
        // The back element is the current object.
        std::vector< std::shared_ptr< Node > > path;
        ErrorId error = ErrorId_Ok;
    };
}
