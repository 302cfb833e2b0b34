#include "korvane/credentials/fernet.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <chrono>
#include <memory>
#include <stdexcept>

#include "korvane/credentials/base64.h"

namespace korvane {

namespace {

constexpr std::uint8_t kVersion = 0x80;
constexpr std::size_t kHeaderSize = 1 + 8 + 16;  // version, timestamp, IV
constexpr std::size_t kMacSize = 32;
constexpr std::size_t kBlockSize = 16;

struct FernetKey {
  std::string signing;     // HMAC-SHA256 key, 16 bytes
  std::string encryption;  // AES-128 key, 16 bytes
};

FernetKey split_key(std::string_view key_text) {
  const auto raw = base64_decode_lenient(key_text);
  if (!raw || raw->size() != 32) throw std::runtime_error("the Fernet key is not 32 bytes of Base64");
  return {raw->substr(0, 16), raw->substr(16, 16)};
}

const unsigned char* bytes_of(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

std::string hmac_sha256(std::string_view key, std::string_view data) {
  std::string mac(kMacSize, '\0');
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), bytes_of(data), data.size(),
           reinterpret_cast<unsigned char*>(mac.data()), &length) == nullptr ||
      length != kMacSize) {
    throw std::runtime_error("HMAC-SHA256 failed");
  }
  return mac;
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext new_cipher_context() {
  CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx) throw std::runtime_error("cannot create a cipher context");
  return ctx;
}

// AES-128-CBC with PKCS#7 padding (OpenSSL's default).
std::string aes_cbc_encrypt(std::string_view key, std::string_view iv, std::string_view plain) {
  auto ctx = new_cipher_context();
  std::string out(plain.size() + kBlockSize, '\0');
  int written = 0;
  int last = 0;
  auto* dest = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, bytes_of(key), bytes_of(iv)) != 1 ||
      EVP_EncryptUpdate(ctx.get(), dest, &written, bytes_of(plain),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), dest + written, &last) != 1) {
    throw std::runtime_error("AES-128-CBC encryption failed");
  }
  out.resize(static_cast<std::size_t>(written + last));
  return out;
}

// Nothing when the padding is not valid PKCS#7.
std::optional<std::string> aes_cbc_decrypt(std::string_view key, std::string_view iv,
                                           std::string_view cipher) {
  auto ctx = new_cipher_context();
  std::string out(cipher.size() + kBlockSize, '\0');
  int written = 0;
  int last = 0;
  auto* dest = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, bytes_of(key), bytes_of(iv)) != 1 ||
      EVP_DecryptUpdate(ctx.get(), dest, &written, bytes_of(cipher),
                        static_cast<int>(cipher.size())) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), dest + written, &last) != 1) {
    return std::nullopt;
  }
  out.resize(static_cast<std::size_t>(written + last));
  return out;
}

std::uint64_t now_unix_seconds() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

}  // namespace

std::string fernet_encrypt(std::string_view key, std::string_view plaintext,
                           std::uint64_t unix_seconds, const FernetIv& iv) {
  const FernetKey k = split_key(key);
  std::string token;
  token += static_cast<char>(kVersion);
  for (int shift = 56; shift >= 0; shift -= 8) {
    token += static_cast<char>((unix_seconds >> shift) & 0xff);
  }
  const std::string_view iv_bytes(reinterpret_cast<const char*>(iv.data()), iv.size());
  token += iv_bytes;
  token += aes_cbc_encrypt(k.encryption, iv_bytes, plaintext);
  token += hmac_sha256(k.signing, token);
  return base64_urlsafe_encode(token);
}

std::string fernet_encrypt(std::string_view key, std::string_view plaintext) {
  FernetIv iv{};
  if (RAND_bytes(iv.data(), static_cast<int>(iv.size())) != 1) {
    throw std::runtime_error("the secure random source failed");
  }
  return fernet_encrypt(key, plaintext, now_unix_seconds(), iv);
}

std::optional<std::string> fernet_decrypt(std::string_view key, std::string_view token) {
  const FernetKey k = split_key(key);
  const auto data = base64_decode_lenient(token);
  if (!data || data->size() < kHeaderSize + kMacSize) return std::nullopt;
  if (static_cast<std::uint8_t>((*data)[0]) != kVersion) return std::nullopt;

  const std::string_view bytes(*data);
  const std::string_view signed_part = bytes.substr(0, bytes.size() - kMacSize);
  const std::string_view mac = bytes.substr(bytes.size() - kMacSize);
  const std::string expected = hmac_sha256(k.signing, signed_part);
  if (CRYPTO_memcmp(expected.data(), mac.data(), kMacSize) != 0) return std::nullopt;

  const std::string_view cipher = signed_part.substr(kHeaderSize);
  if (cipher.empty() || cipher.size() % kBlockSize != 0) return std::nullopt;
  return aes_cbc_decrypt(k.encryption, signed_part.substr(9, 16), cipher);
}

}  // namespace korvane
