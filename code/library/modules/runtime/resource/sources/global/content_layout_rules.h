#pragma once

// Where the layout of content data is not the reflected type of the place that holds it: records that name their own
// layout (a pointer to a base struct, a packed list of records of different types, a pointer typed by a sibling
// signature). The content compiler writes by these rules, and the readers of loaded data check by the same rules
// that every record lies inside its resource whole, not only its base part.

#include <cstdint>

namespace quor
{
    struct ReflectionMember;
    struct ReflectionType;

    struct ContentLayoutRules
    {
        static constexpr uint32_t MaxRules = 8u;

        // A pointer member whose pointee's layout is the reflected type that a sibling member's signature CRC names.
        struct TypedPointer
        {
            const ReflectionType* pStruct;
            const ReflectionMember* pPointer;
            const ReflectionMember* pSignature;
        };

        // A pointer to a base struct whose value names its own layout: the value's 32-bit signature member holds
        // the signature CRC of the reflected struct written, the base or one derived from it (a tree's parameter
        // records, by their own CRC).
        struct SelfTypedPointee
        {
            const ReflectionType* pBase;
            const ReflectionMember* pSignature;
            // When given, the signature member is a kind number (an integer or an enum) indexing this table.
            const ReflectionType* const* ppTypesBySignature;
            uint32_t typeCount;
        };

        // A dynamic array of a base struct whose elements have different layouts, packed back to back, with a
        // sibling array of each element's byte offset (an impact's nodes, a list of collider shapes).
        struct PackedRecords
        {
            const ReflectionType* pStruct;
            const ReflectionMember* pRecords;
            const ReflectionMember* pOffsets;
            const ReflectionType* pBase;
            const ReflectionMember* pSignature;
            // When given, the signature member is an index into this table instead of a signature CRC.
            const ReflectionType* const* ppTypesBySignature;
            uint32_t typeCount;
            // When given (signatures that are CRCs), only these types may be named: the base and abstract layers
            // between it and them are no record of their own.
            const ReflectionType* const* ppAllowedTypes;
            uint32_t allowedCount;
            // When given, each record whose layout is inside must also pass this check of its values (a shape's
            // sizes, say): loaded data that no reader could use sensibly is refused where it loads.
            bool ( *checkRecord )( const void* pRecord );
            // The records member is a byte array whose count is the block's size in bytes (the offsets array's count
            // is the number of records), and each record lies wholly inside the block.
            bool isByteBlock;
        };

        TypedPointer typedPointers[ MaxRules ];
        uint32_t typedPointerCount;
        SelfTypedPointee selfTypedPointees[ MaxRules ];
        uint32_t selfTypedPointeeCount;
        PackedRecords packedRecords[ MaxRules ];
        uint32_t packedRecordCount;

        void clear();

        // Values of the pointer member of the struct have the layout of the reflected type whose signature CRC the
        // struct's 32-bit signature member holds. False when the table is full or the members do not fit.
        bool setTypedPointer( const ReflectionType* pStruct, const char* pPointerMember, const char* pSignatureMember );
        // Values of pointers to the base struct have the layout of the reflected struct, the base or derived from
        // it, whose signature CRC the value's own 32-bit signature member holds. False when the table is full or the
        // base has no such member.
        bool setSelfTypedPointee( const ReflectionType* pBase, const char* pSignatureMember );
        // The same for records whose 32-bit kind member (an integer or an enum) holds a small kind number instead of
        // a CRC: kind k has the layout ppTypes[ k ] (each the base or derived from it).
        bool setSelfTypedPointeeKinds( const ReflectionType* pBase, const char* pKindMember,
                                       const ReflectionType* const* ppTypes, uint32_t typeCount );
        // The records member of the struct (a dynamic array of a base struct) holds records of the layouts their
        // own 32-bit signature members name, back to back in one 16-byte aligned block, each at its own alignment;
        // the array's count is the number of records and the offsets member (a dynamic array of uint32) holds each
        // record's byte offset. False when the table is full or the members do not fit.
        bool setPackedRecords( const ReflectionType* pStruct, const char* pRecordsMember, const char* pOffsetsMember,
                               const char* pSignatureMember );
        // The same, where only the listed types (each derived from the base) may be named.
        bool setPackedRecordTypes( const ReflectionType* pStruct, const char* pRecordsMember,
                                   const char* pOffsetsMember, const char* pSignatureMember,
                                   const ReflectionType* const* ppTypes, uint32_t typeCount );
        // The same for records whose signature member holds a small kind number (0, 1, 2, ...) instead of a CRC:
        // kind k has the layout ppTypes[ k ] (each the base or derived from it).
        bool setPackedRecordKinds( const ReflectionType* pStruct, const char* pRecordsMember,
                                   const char* pOffsetsMember, const char* pKindMember,
                                   const ReflectionType* const* ppTypes, uint32_t typeCount );

        // The same where the records member is a byte array (its count the block's size in bytes) and the records'
        // base is given: only the listed types (each derived from the base) may be named, by their signature CRCs.
        bool setPackedRecordBlock( const ReflectionType* pStruct, const char* pRecordsMember, const char* pOffsetsMember,
                                   const ReflectionType* pBase, const char* pSignatureMember,
                                   const ReflectionType* const* ppTypes, uint32_t typeCount );

        // Adds the value check to the packed records rule of the struct; false when it has none.
        bool setPackedRecordCheck( const ReflectionType* pStruct, bool ( *checkRecord )( const void* pRecord ) );

        const TypedPointer* findTypedPointer( const ReflectionType* pStruct, const ReflectionMember* pMember ) const;
        const SelfTypedPointee* findSelfTypedPointee( const ReflectionType* pBase ) const;
        // The rule of the struct whose records or offsets member this is; *pIsOffsets tells which.
        const PackedRecords* findPackedRecords( const ReflectionType* pStruct, const ReflectionMember* pMember,
                                                bool* pIsOffsets ) const;
    };

    // The rules the program's loaders check loaded data by, where a caller gives none: set once at start-up, before
    // anything loads (the program's own list, which lives as long as the program); none: records are read as their
    // base types.
    void setLoadedContentLayoutRules( const ContentLayoutRules* pRules );
    const ContentLayoutRules* getLoadedContentLayoutRules();

    // Typedefs and const taken off: the type a value is laid out by.
    const ReflectionType* stripContentType( const ReflectionType* pType );
    bool derivesFromContentType( const ReflectionType* pType, const ReflectionType* pBase );
    // The layout a record's signature names under a rule: a reflected struct, the base or derived from it (with a
    // kind table: the table's type of that kind; with an allowed list: one of its types); null for any other.
    const ReflectionType* resolveContentRecordType( const ReflectionType* pBase, uint32_t signature,
                                                    const ReflectionType* const* ppTypesBySignature, uint32_t typeCount,
                                                    const ReflectionType* const* ppAllowedTypes = nullptr,
                                                    uint32_t allowedCount = 0u );
}  // namespace quor
