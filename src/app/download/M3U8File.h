#pragma once
// M3U8File: one entry of a playlist: the line naming a segment or nested playlist, as written,
// with the key it is ciphered under, if any.

#include <optional>
#include <string>

class M3U8File {
 public:
  // An entry ciphered whole with AES-128: the key's URI as its tag writes it, and the IV (16
  // bytes) from the tag or, where the tag gives none, the entry's media sequence number.
  struct Key {
    std::string uri;
    std::string iv;
  };
  const std::optional<Key>& key() const { return key_; }
  void setKey(std::optional<Key> key) { key_ = std::move(key); }

  const std::string& fileName() const { return _fileName; }
  void setFileName(std::string v) { _fileName = std::move(v); }
  // Kept from the design for the player screens; nothing reads the "#EXTINF" tag into it yet.
  double extInf() const { return _extInf; }
  void setExtInf(double v) { _extInf = v; }

 private:
  std::string _fileName;
  double _extInf = 0;
  std::optional<Key> key_;
};
