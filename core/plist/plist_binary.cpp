// The binary form: "bplist00", the objects, a table of their offsets and a
// 32-byte trailer. Objects refer to each other by index, so a hostile file
// can make cycles or share one object a huge number of times; both are
// bounded here (a reference back into the path being read is refused, and the
// tree that is built may hold at most kMaxNodes values).
#include <algorithm>
#include <cstring>

#include "core/message.h"
#include "core/plist/plist.h"

namespace tw {

namespace {

constexpr size_t kMaxNodes = 1u << 20;

// Big-endian: the bytes 0E 10 give 3600. There is no range check here, so callers establish first
// that the n bytes exist.
uint64_t read_be(const unsigned char* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// Reads one file and then is done: run() checks the trailer, and object() builds the tree
// recursively from the top object. It only views the input, while the values it builds own copies
// of their bytes.
class BinaryReader {
 public:
  explicit BinaryReader(std::string_view s)
      : s_(s), p_(reinterpret_cast<const unsigned char*>(s.data())) {}

  Result<PlistValue, std::string> run() {
    if (s_.size() < 8 + 32 || !s_.starts_with("bplist00")) return Err{std::string("binary plist: bad header")};
    const unsigned char* t = p_ + s_.size() - 32;
    offset_size_ = t[6];
    ref_size_ = t[7];
    uint64_t count = read_be(t + 8, 8);
    uint64_t top = read_be(t + 16, 8);
    uint64_t table = read_be(t + 24, 8);
    const uint64_t table_limit = s_.size() - 32;
    // Both sizes are checked before use: offset_size_ is a divisor just below, ref_size_ one in
    // object(), and eight bytes is all a uint64_t holds.
    if (offset_size_ < 1 || offset_size_ > 8 || ref_size_ < 1 || ref_size_ > 8)
      return Err{std::string("binary plist: bad trailer")};
    // Dividing instead of multiplying keeps a huge count from overflowing. Once this passes, the
    // offset of every object below count can be read without a further check.
    if (count == 0 || top >= count || table < 8 || table > table_limit ||
        count > (table_limit - table) / offset_size_)
      return Err{std::string("binary plist: bad offset table")};
    count_ = count;
    table_ = table;
    in_path_.assign(count, false);
    PlistValue out;
    if (!object(top, out, 1)) return Err{"binary plist: " + err_};
    return out;
  }

 private:
  std::string_view s_;
  const unsigned char* p_;
  size_t offset_size_ = 0, ref_size_ = 0;
  uint64_t count_ = 0, table_ = 0;
  // One flag per object, set while that array or dictionary is being read. A set flag met again
  // means a cycle; a merely shared object has its flag cleared by then.
  std::vector<bool> in_path_;
  // Counts visits, not distinct objects, so an object shared by two parents counts twice, and
  // dictionary keys count too.
  size_t nodes_ = 0;
  std::string err_;

  bool fail(std::string what) {
    if (err_.empty()) err_ = std::move(what);
    return false;
  }

  // Bytes [at, at + n) must lie between the header and the offset table.
  bool span(uint64_t at, uint64_t n) const { return at >= 8 && at <= table_ && n <= table_ - at; }

  // The length that follows a marker: the low nibble, or 0xF and then an
  // integer object. `at` moves past what was read.
  bool length(unsigned nibble, uint64_t& at, uint64_t& out) {
    // Lengths up to 14 sit in the marker itself. Otherwise an integer object follows: after 5F,
    // the bytes 10 F0 mean one length byte with the value 240.
    if (nibble != 0xF) {
      out = nibble;
      return true;
    }
    if (!span(at, 1)) return fail("truncated length");
    unsigned char m = p_[at];
    if ((m & 0xF0) != 0x10 || (m & 0x0F) > 3) return fail("bad length");
    uint64_t n = uint64_t{1} << (m & 0x0F);
    if (!span(at + 1, n)) return fail("truncated length");
    out = read_be(p_ + at + 1, n);
    // A length with its top bit set is refused, as it would be negative when read as a signed
    // number.
    if (n == 8 && out > INT64_MAX) return fail("bad length");
    at += 1 + n;
    return true;
  }

  // Callers have already checked that the whole reference list lies inside the object area; only
  // the value read is checked here. in_path_ is indexed with it, so an index at or above count_
  // must stop here.
  bool ref_at(uint64_t at, uint64_t& ref) {
    ref = read_be(p_ + at, ref_size_);
    if (ref >= count_) return fail("object reference out of range");
    return true;
  }

  // Fills `out` with object `ref`, which must be below count_: run() checks that for the top
  // object and ref_at() for the others. A false return abandons the whole parse, so flags left set
  // in in_path_ on failure do no harm.
  bool object(uint64_t ref, PlistValue& out, int depth) {
    if (depth > plist_internal::kMaxDepth) return fail("nesting too deep");
    if (++nodes_ > kMaxNodes) return fail("too many objects");
    if (in_path_[ref]) return fail("object refers to itself");
    uint64_t at = read_be(p_ + table_ + ref * offset_size_, offset_size_);
    if (!span(at, 1)) return fail("object offset out of range");
    unsigned char marker = p_[at];
    unsigned kind = marker >> 4, nibble = marker & 0x0F;
    ++at;
    switch (kind) {
      case 0x0:
        // Only false (08) and true (09) are taken from this group; the others, null among them,
        // have no counterpart in PlistValue.
        if (marker == 0x08 || marker == 0x09) {
          out = marker == 0x09;
          return true;
        }
        return fail("unsupported object");
      case 0x1: return integer(nibble, at, out);
      case 0x2: {
        if (nibble == 2 && span(at, 4)) {
          uint32_t bits = static_cast<uint32_t>(read_be(p_ + at, 4));
          float f;
          std::memcpy(&f, &bits, 4);
          out = static_cast<double>(f);
          return true;
        }
        if (nibble == 3 && span(at, 8)) {
          out = as_double(read_be(p_ + at, 8));
          return true;
        }
        return fail("bad real");
      }
      case 0x3:
        if (marker != 0x33 || !span(at, 8)) return fail("bad date");
        out = PlistDate{as_double(read_be(p_ + at, 8))};
        return true;
      case 0x4: {
        uint64_t n;
        if (!length(nibble, at, n)) return false;
        if (!span(at, n)) return fail("truncated data");
        out = PlistData{std::string(s_.substr(at, n))};
        return true;
      }
      case 0x5: {
        uint64_t n;
        if (!length(nibble, at, n)) return false;
        if (!span(at, n)) return fail("truncated string");
        std::string text(s_.substr(at, n));
        for (unsigned char c : text)
          if (c >= 0x80) return fail("non-ASCII byte in an ASCII string");
        out = std::move(text);
        return true;
      }
      case 0x6: {
        uint64_t n;
        if (!length(nibble, at, n)) return false;
        // The first test keeps n * 2 from overflowing. The subtraction cannot wrap, because `at`
        // never moves beyond table_ after the span checks.
        if (n > (table_ - at) / 2 || !span(at, n * 2)) return fail("truncated string");
        std::string text;
        if (!utf16(at, n, text)) return false;
        out = std::move(text);
        return true;
      }
      case 0x8:
        if (!span(at, nibble + 1)) return fail("truncated uid");
        out = PlistUid{read_be(p_ + at, nibble + 1)};
        return true;
      case 0xA:
      case 0xC: {
        uint64_t n;
        if (!length(nibble, at, n)) return false;
        if (n > (table_ - at) / ref_size_ || !span(at, n * ref_size_)) return fail("truncated array");
        in_path_[ref] = true;
        PlistArray items;
        // The reservation is capped because a value takes far more memory than its reference does
        // in the file. Longer arrays simply grow as they are read.
        items.reserve(static_cast<size_t>(std::min<uint64_t>(n, 4096)));
        for (uint64_t i = 0; i < n; ++i) {
          uint64_t child;
          items.emplace_back();
          // The child is built in place. Nested calls fill vectors of their own, so items.back()
          // stays valid until the next emplace_back.
          if (!ref_at(at + i * ref_size_, child) || !object(child, items.back(), depth + 1)) return false;
        }
        in_path_[ref] = false;
        out = std::move(items);
        return true;
      }
      case 0xD: {
        uint64_t n;
        if (!length(nibble, at, n)) return false;
        // All the key references come first, then all the value references. In D2 01 02 03 03 the
        // keys are objects 1 and 2, and both values are object 3.
        if (n > (table_ - at) / ref_size_ / 2 || !span(at, n * 2 * ref_size_)) return fail("truncated dict");
        in_path_[ref] = true;
        PlistDict entries;
        entries.reserve(static_cast<size_t>(std::min<uint64_t>(n, 4096)));
        for (uint64_t i = 0; i < n; ++i) {
          uint64_t key_ref, value_ref;
          if (!ref_at(at + i * ref_size_, key_ref) || !ref_at(at + (n + i) * ref_size_, value_ref))
            return false;
          PlistValue key;
          if (!object(key_ref, key, depth + 1)) return false;
          if (!key.as_string()) return fail("dictionary key is not a string");
          entries.emplace_back(*key.as_string(), PlistValue());
          if (!object(value_ref, entries.back().second, depth + 1)) return false;
        }
        in_path_[ref] = false;
        // PlistValue::find searches by halves, so the entries must be sorted and free of
        // duplicates before they are handed out.
        plist_internal::finish_dict(entries);
        out = std::move(entries);
        return true;
      }
      default: return fail("unsupported object");
    }
  }

  static double as_double(uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
  }

  // The nibble is the power of two of the size. Sizes below eight bytes are unsigned, so 10 FF is
  // 255; eight bytes are signed, so 13 followed by seven FF and FB is -5.
  bool integer(unsigned nibble, uint64_t at, PlistValue& out) {
    if (nibble > 4) return fail("bad integer");
    uint64_t n = uint64_t{1} << nibble;
    if (!span(at, n)) return fail("truncated integer");
    if (n < 8) {
      out = PlistInteger{read_be(p_ + at, n), false};
    } else if (n == 8) {
      uint64_t bits = read_be(p_ + at, 8);
      out = PlistInteger{bits, (bits >> 63) != 0};
    } else {
      // 16 bytes: written for values above 2^63-1; the high half is only a
      // sign extension.
      uint64_t high = read_be(p_ + at, 8), low = read_be(p_ + at + 8, 8);
      if (high == 0) out = PlistInteger{low, false};
      else if (high == UINT64_MAX && (low >> 63) != 0) out = PlistInteger{low, true};
      else return fail("integer out of range");
    }
    return true;
  }

  bool utf16(uint64_t at, uint64_t units, std::string& out) {
    for (uint64_t i = 0; i < units; ++i) {
      uint32_t u = static_cast<uint32_t>(read_be(p_ + at + 2 * i, 2));
      // A high surrogate joins the low one after it: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
      // 0x1F600. One left without its partner falls through to the check below and is refused, as
      // UTF-8 cannot hold it.
      if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
        uint32_t lo = static_cast<uint32_t>(read_be(p_ + at + 2 * (i + 1), 2));
        if (lo >= 0xDC00 && lo <= 0xDFFF) {
          u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
          ++i;
        }
      }
      if (u >= 0xD800 && u <= 0xDFFF) return fail("unpaired surrogate in a string");
      append_utf8(out, u);
    }
    return true;
  }
};

}  // namespace

Result<PlistValue, std::string> parse_binary_plist(std::string_view bytes) { return BinaryReader(bytes).run(); }

}  // namespace tw
