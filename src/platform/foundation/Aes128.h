#pragma once
// AES-128 in CBC mode, on OpenSSL: what a player needs to read a stream ciphered whole, as HLS
// ciphers segments.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

constexpr std::size_t kAes128BlockBytes = 16;

// `cipher` deciphered with the 16-byte `key` and `iv`, padding left in place; only whole blocks
// are deciphered (a rest shorter than a block is dropped). Empty when the key or the IV is not
// 16 bytes.
std::string aes128CbcDecrypt(std::string_view key, std::string_view iv, std::string_view cipher);
// A whole ciphered file as a player reads it: deciphered, and the last block's padding dropped
// as far as its last byte names one (1 to 16 bytes).
std::string aes128CbcDecryptWhole(std::string_view key, std::string_view iv,
                                  std::string_view cipher);

}  // namespace platform
