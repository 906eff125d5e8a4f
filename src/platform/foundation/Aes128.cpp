/*
 * Deciphers AES-128-CBC through an OpenSSL cipher context with OpenSSL's own padding handling
 * turned off, so any whole-block head of a stream can be read. aes128CbcDecryptWhole builds on it
 * and strips a trailing padding run itself, judged only by the last deciphered byte.
 */
#include "platform/foundation/Aes128.h"

#include <openssl/evp.h>

#include <memory>

namespace platform {

std::string aes128CbcDecrypt(std::string_view key, std::string_view iv, std::string_view cipher) {
  if (key.size() != kAes128BlockBytes || iv.size() != kAes128BlockBytes) return {};
  // Rounds the length down to whole blocks: 37 bytes give 32, and a 10-byte input gives 0.
  const std::size_t size = cipher.size() - cipher.size() % kAes128BlockBytes;
  // The unique_ptr frees the context on every early return below.
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                          EVP_CIPHER_CTX_free);
  if (!context) return {};
  const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.data());
  const auto* ivBytes = reinterpret_cast<const unsigned char*>(iv.data());
  if (EVP_DecryptInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, keyBytes, ivBytes) != 1)
    return {};
  // The padding is the last block's business; a head of the stream has none to strip.
  EVP_CIPHER_CTX_set_padding(context.get(), 0);
  std::string plain(size, '\0');
  int written = 0;
  if (EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(plain.data()), &written,
                        reinterpret_cast<const unsigned char*>(cipher.data()),
                        static_cast<int>(size)) != 1)
    return {};
  // Keeps only the byte count OpenSSL reports as written.
  plain.resize(static_cast<std::size_t>(written));
  return plain;
}

std::string aes128CbcDecryptWhole(std::string_view key, std::string_view iv,
                                  std::string_view cipher) {
  std::string plain = aes128CbcDecrypt(key, iv, cipher);
  // Example: a last byte of 0x04 drops the last 4 bytes, while a last byte of 0 or one above 16
  // keeps everything. Only the last byte is looked at, not the padding bytes before it.
  const std::size_t padding = plain.empty() ? 0 : static_cast<unsigned char>(plain.back());
  if (padding >= 1 && padding <= kAes128BlockBytes && padding <= plain.size())
    plain.resize(plain.size() - padding);
  return plain;
}

}  // namespace platform
