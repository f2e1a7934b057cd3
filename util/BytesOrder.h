// Byte-order helpers for a little-endian host. The printer stream's records are big-endian.
#pragma once

#include <cstdint>

// Converts 16-, 32- and 64-bit integers between host order and a fixed byte order. The big-endian
// helpers reverse the bytes and the little-endian ones return their argument unchanged, which is
// right only on a little-endian host, as the assertion at the end enforces at compile time.
inline int CFByteOrderGetCurrent()
{
    return 1;
} // little-endian

// 0x1234 becomes 0x3412; a second swap restores it, so the BigToHost twin has the same body.
inline uint16_t CFSwapInt16HostToBig(uint16_t v)
{
    return __builtin_bswap16(v);
}
inline uint16_t CFSwapInt16BigToHost(uint16_t v)
{
    return __builtin_bswap16(v);
}
inline uint32_t CFSwapInt32HostToBig(uint32_t v)
{
    return __builtin_bswap32(v);
}
inline uint32_t CFSwapInt32BigToHost(uint32_t v)
{
    return __builtin_bswap32(v);
}
inline uint64_t CFSwapInt64HostToBig(uint64_t v)
{
    return __builtin_bswap64(v);
}
inline uint64_t CFSwapInt64BigToHost(uint64_t v)
{
    return __builtin_bswap64(v);
}

inline uint16_t CFSwapInt16LittleToHost(uint16_t v)
{
    return v;
}
inline uint16_t CFSwapInt16HostToLittle(uint16_t v)
{
    return v;
}
inline uint32_t CFSwapInt32LittleToHost(uint32_t v)
{
    return v;
}
inline uint32_t CFSwapInt32HostToLittle(uint32_t v)
{
    return v;
}
inline uint64_t CFSwapInt64LittleToHost(uint64_t v)
{
    return v;
}
inline uint64_t CFSwapInt64HostToLittle(uint64_t v)
{
    return v;
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the byte-order helpers assume a little-endian host");
