// SPDX-License-Identifier: MIT
// Frame bytes by hand, for the core's tests and benchmarks in node: the
// CRC-32C a frame ends with and its little-endian 32-bit fields.

// CRC-32C (Castagnoli, reflected), as a frame's last four bytes carry it.
export function crc32c(bytes) {
    let crc = 0xffffffff;
    for (const byte of bytes) {
        crc ^= byte;
        for (let k = 0; k < 8; k++) {
            crc = (crc >>> 1) ^ (0x82f63b78 & -(crc & 1));
        }
    }
    return (crc ^ 0xffffffff) >>> 0;
}

export function read_u32(bytes, at) {
    return (bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (bytes[at + 3] << 24)) >>> 0;
}

export function put_u32(bytes, at, value) {
    for (let i = 0; i < 4; i++) {
        bytes[at + i] = (value >>> (8 * i)) & 0xff;
    }
}
