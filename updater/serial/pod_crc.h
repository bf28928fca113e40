#pragma once

#include <cstdint>
#include <span>

namespace tervane {

// The CRCs a control pod computes over its NVM, both started at kPodCrcInitial with no final
// XOR. Each call continues `crc` over `data`, so a file can be taken chunk by chunk.
inline constexpr std::uint16_t kPodCrcInitial = 0xFFFF;

// CRC-16/MCRF4XX (reflected polynomial 0x1021), byte-wise with two nibble tables: the DSPA
// pod (sub-model 1).
std::uint16_t CrcMcrf4xx(std::uint16_t crc, std::span<const std::uint8_t> data);

// CRC-16/MODBUS (reflected polynomial 0x8005), byte-wise with a high-byte and a low-byte
// table: the DSPA5 pods (sub-models 2 and 3).
std::uint16_t CrcModbus(std::uint16_t crc, std::span<const std::uint8_t> data);

// The CRC that a pod of `subModel` computes.
std::uint16_t PodCrc(int subModel, std::uint16_t crc, std::span<const std::uint8_t> data);

}  // namespace tervane
