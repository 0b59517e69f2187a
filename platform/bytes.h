// Little-endian byte accessors and record builders for stored records and wire formats.
// Fields that a format gives high byte first use the Be variants.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace dh {

inline uint16_t GetU16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t GetU32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline int16_t GetI16(const uint8_t* p) { return int16_t(GetU16(p)); }
inline int32_t GetI32(const uint8_t* p) { return int32_t(GetU32(p)); }
inline float GetF32(const uint8_t* p) {
  uint32_t u = GetU32(p);
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}
inline uint16_t GetU16Be(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
inline uint32_t GetU32Be(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline void PutU16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void PutU32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
inline void PutI16(uint8_t* p, int16_t v) { PutU16(p, uint16_t(v)); }
inline void PutI32(uint8_t* p, int32_t v) { PutU32(p, uint32_t(v)); }
inline void PutF32(uint8_t* p, float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  PutU32(p, u);
}
inline void PutU16Be(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
inline void PutU32Be(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// The text of a fixed field of width bytes: up to its first zero, or the whole field.
std::string FieldText(const uint8_t* p, size_t width);
// The same text, read in place.
std::string_view FieldView(const uint8_t* p, size_t width);

// A fixed-size record held as bytes, with bounds-checked field access at named offsets.
// Out-of-range access is a programming error: it reads zero and writes nothing.
class ByteRecord {
 public:
  explicit ByteRecord(size_t size = 0) : b_(size, 0) {}
  ByteRecord(const uint8_t* data, size_t size) : b_(data, data + size) {}

  size_t size() const { return b_.size(); }
  uint8_t* data() { return b_.data(); }
  const uint8_t* data() const { return b_.data(); }
  std::vector<uint8_t>& bytes() { return b_; }
  const std::vector<uint8_t>& bytes() const { return b_; }
  void Clear() { std::fill(b_.begin(), b_.end(), 0); }

  bool Fits(size_t off, size_t n) const { return off <= b_.size() && n <= b_.size() - off; }

  uint8_t U8(size_t off) const { return Fits(off, 1) ? b_[off] : 0; }
  uint16_t U16(size_t off) const { return Fits(off, 2) ? GetU16(&b_[off]) : 0; }
  uint32_t U32(size_t off) const { return Fits(off, 4) ? GetU32(&b_[off]) : 0; }
  int8_t I8(size_t off) const { return int8_t(U8(off)); }
  int16_t I16(size_t off) const { return int16_t(U16(off)); }
  int32_t I32(size_t off) const { return int32_t(U32(off)); }
  float F32(size_t off) const { return Fits(off, 4) ? GetF32(&b_[off]) : 0.0f; }

  void SetU8(size_t off, uint8_t v) {
    if (Fits(off, 1)) b_[off] = v;
  }
  void SetU16(size_t off, uint16_t v) {
    if (Fits(off, 2)) PutU16(&b_[off], v);
  }
  void SetU32(size_t off, uint32_t v) {
    if (Fits(off, 4)) PutU32(&b_[off], v);
  }
  void SetI16(size_t off, int16_t v) { SetU16(off, uint16_t(v)); }
  void SetI32(size_t off, int32_t v) { SetU32(off, uint32_t(v)); }
  void SetF32(size_t off, float v) {
    if (Fits(off, 4)) PutF32(&b_[off], v);
  }

  // A zero-terminated text in a field of `width` bytes (stops at the first zero).
  std::string Text(size_t off, size_t width) const;
  // Stores at most width-1 bytes and a terminating zero; the rest of the field is zeroed.
  void SetText(size_t off, size_t width, const std::string& s);

  void CopyIn(size_t off, const void* src, size_t n) {
    if (Fits(off, n) && n) std::memcpy(&b_[off], src, n);
  }
  void CopyOut(size_t off, void* dst, size_t n) const {
    if (Fits(off, n) && n) std::memcpy(dst, &b_[off], n);
  }

 private:
  std::vector<uint8_t> b_;
};

// A reader over outside bytes: every read is bounded by the bytes left; a read past the
// end fails and leaves the reader failed.
class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : p_(data), n_(size) {}
  size_t Left() const { return n_ - pos_; }
  size_t Pos() const { return pos_; }
  bool Ok() const { return ok_; }
  bool Skip(size_t n) {
    if (!Need(n)) return false;
    pos_ += n;
    return true;
  }
  bool U8(uint8_t& v) {
    if (!Need(1)) return false;
    v = p_[pos_++];
    return true;
  }
  bool U16(uint16_t& v) {
    if (!Need(2)) return false;
    v = GetU16(p_ + pos_);
    pos_ += 2;
    return true;
  }
  bool U32(uint32_t& v) {
    if (!Need(4)) return false;
    v = GetU32(p_ + pos_);
    pos_ += 4;
    return true;
  }
  bool Bytes(void* dst, size_t n) {
    if (!Need(n)) return false;
    if (n) std::memcpy(dst, p_ + pos_, n);
    pos_ += n;
    return true;
  }
  const uint8_t* Here() const { return p_ + pos_; }

 private:
  bool Need(size_t n) {
    if (!ok_ || n > n_ - pos_) {
      ok_ = false;
      return false;
    }
    return true;
  }
  const uint8_t* p_;
  size_t n_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// Appends little-endian fields to a growing buffer.
class ByteWriter {
 public:
  ByteWriter& U8(uint8_t v) {
    b_.push_back(v);
    return *this;
  }
  ByteWriter& U16(uint16_t v) {
    uint8_t t[2];
    PutU16(t, v);
    b_.insert(b_.end(), t, t + 2);
    return *this;
  }
  ByteWriter& U32(uint32_t v) {
    uint8_t t[4];
    PutU32(t, v);
    b_.insert(b_.end(), t, t + 4);
    return *this;
  }
  ByteWriter& Bytes(const void* p, size_t n) {
    const uint8_t* s = static_cast<const uint8_t*>(p);
    b_.insert(b_.end(), s, s + n);
    return *this;
  }
  ByteWriter& Text(const std::string& s) { return Bytes(s.data(), s.size()); }
  ByteWriter& Zeros(size_t n) {
    b_.insert(b_.end(), n, 0);
    return *this;
  }
  std::vector<uint8_t>& bytes() { return b_; }
  size_t size() const { return b_.size(); }

 private:
  std::vector<uint8_t> b_;
};

}  // namespace dh
