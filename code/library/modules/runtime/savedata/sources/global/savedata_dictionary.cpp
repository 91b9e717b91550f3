/*
 * Hands out the save-data zstd dictionary's bytes and size, kept in two external constants,
 * through two plain accessors.
 */
#include "savedata/sources/global/savedata_compression.h"

namespace quor
{
    // Generated at build time from data/dictionaries/SaveData.dict.
    extern const uint8_t s_saveDataDictionary[];
    extern const uint64_t s_saveDataDictionarySize;

    const uint8_t* getSaveDataDictionary() { return s_saveDataDictionary; }
    uint64_t getSaveDataDictionarySize() { return s_saveDataDictionarySize; }
}
