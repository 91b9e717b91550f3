#pragma once

// Reflected values in save documents: a struct is a sub-document of named members, read back member by member by
// name, so that members can be added, removed or reordered between versions without breaking older saves.

#include <cstdint>

namespace quor
{
    struct ReflectionType;
    struct SaveDataLoadState;
    struct SaveDataSaveState;

    // The answer of the reflected reads.
    enum SaveDataReadResult : uint32_t
    {
        SaveDataReadResult_Failed = 0,  // no such type, no "dCRC", a member kind that cannot be stored, a failed member
        SaveDataReadResult_Missing = 1,  // the object or member is not there
        SaveDataReadResult_Partial = 2,
        SaveDataReadResult_Complete = 3,
    };

    // The element that carries a struct's signature CRC; stored, never compared.
    constexpr const char* SaveDataSignatureElementName = "dCRC";

    namespace SaveData
    {
        // The running result of a sequence of member reads: a failure is final, and a member missing after one
        // that was read lowers a complete result to partial.
        SaveDataReadResult combineReadResults( SaveDataReadResult result, SaveDataReadResult member );

        // A Document under the name: "dCRC" (the type's signature CRC), then the members. False when no type has
        // the name (nothing written) or any write failed.
        bool writeReflectedStruct( SaveDataSaveState* pState, const char* pName, const void* pValue,
                                   const char* pTypeName );
        // The members, base struct first, into the open document.
        bool writeReflectedMembers( SaveDataSaveState* pState, const ReflectionType* pType, const void* pValue );
        bool writeReflectedMember( SaveDataSaveState* pState, const ReflectionType* pMemberType,
                                   const void* pMemberValue, const char* pMemberName );

        // Reads the struct stored under the name into the value; members that are not stored keep their values.
        // The stored "dCRC" goes to *pStoredSignature (when given; 0 when it is no UInt32).
        SaveDataReadResult readReflectedStruct( uint32_t* pStoredSignature, void* pValue, SaveDataLoadState* pState,
                                                const char* pName, const char* pTypeName );
        SaveDataReadResult readReflectedMembers( void* pValue, SaveDataLoadState* pState, const ReflectionType* pType );
        SaveDataReadResult readReflectedMember( void* pMemberValue, SaveDataLoadState* pState,
                                                const ReflectionType* pMemberType, const char* pMemberName );
    }  // namespace SaveData
}  // namespace quor
