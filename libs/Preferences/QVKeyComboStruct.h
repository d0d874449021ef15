#pragma once
// A key combination as carried in an event record: the platform's modifier-key flag bits and a
// virtual key code, 8 bytes with the padding.
#include <cstddef>
#include <cstdint>

struct QVKeyComboStruct {
    uint32_t modifierFlags;
    uint16_t keyCode;
    uint8_t padding[2];
};
static_assert(sizeof(QVKeyComboStruct) == 8);
static_assert(offsetof(QVKeyComboStruct, modifierFlags) == 0);
static_assert(offsetof(QVKeyComboStruct, keyCode) == 4);
