#include "foundation/BinaryPlistCheck.h"

#include <cstring>
#include <limits>
#include <vector>

namespace {

constexpr std::size_t kHeaderSize = 8;  // "bplist00"
constexpr std::size_t kTrailerSize = 32;

// What libplist allocates for one node beyond its payload, roughly; used to
// bound the memory of the tree it builds.
constexpr uint64_t kNodeOverhead = 96;

uint64_t readBigEndian(const uint8_t* bytes, std::size_t width) {
  uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value = (value << 8) | bytes[i];
  return value;
}

bool isWidth(uint64_t width) { return width == 1 || width == 2 || width == 4 || width == 8; }

// One object as the walk sees it: its children are `count` references
// (twice that for a dictionary, keys first) starting at `refs`.
struct Shape {
  enum Kind : uint8_t { kScalar, kArray, kDictionary } kind = kScalar;
  bool isString = false;
  uint64_t count = 0;
  uint64_t refs = 0;
  uint64_t payload = 0;
  uint64_t children() const { return kind == kDictionary ? 2 * count : kind == kArray ? count : 0; }
};

class Checker {
 public:
  Checker(std::span<const uint8_t> bytes, const BinaryPlistLimits& limits) : bytes_(bytes), limits_(limits) {}

  const char* run() {
    if (const char* problem = readTrailer()) return problem;
    return walk();
  }

 private:
  const char* readTrailer() {
    const std::size_t size = bytes_.size();
    if (size > std::numeric_limits<uint32_t>::max()) return "too large";
    if (size < kHeaderSize + 1 + 1 + kTrailerSize) return "too short";
    if (std::memcmp(bytes_.data(), "bplist00", kHeaderSize) != 0) return "no binary property list header";
    const uint8_t* trailer = bytes_.data() + size - kTrailerSize;
    offsetSize_ = trailer[6];
    refSize_ = trailer[7];
    objectCount_ = readBigEndian(trailer + 8, 8);
    top_ = readBigEndian(trailer + 16, 8);
    tableOffset_ = readBigEndian(trailer + 24, 8);
    // Writers use the fewest bytes that hold the largest offset and
    // reference, libplist 2.2 three of them too.
    if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) return "bad offset or reference width";
    const uint64_t tableEnd = size - kTrailerSize;
    if (tableOffset_ <= kHeaderSize || tableOffset_ >= tableEnd) return "offset table out of range";
    if (objectCount_ == 0 || objectCount_ > (tableEnd - tableOffset_) / offsetSize_) return "bad object count";
    // Every object of a list that a writer made is reachable, so the count
    // is bounded by the tree as well; this also bounds the walk's tables.
    if (objectCount_ > limits_.maxTreeNodes) return "too many objects";
    if (top_ >= objectCount_) return "top object out of range";
    return nullptr;
  }

  // The object's offset, checked to lie between the header and the table.
  const char* offsetOf(uint64_t index, uint64_t& offset) const {
    offset = readBigEndian(bytes_.data() + tableOffset_ + index * offsetSize_, offsetSize_);
    if (offset < kHeaderSize || offset >= tableOffset_) return "object offset out of range";
    return nullptr;
  }

  // Bytes left between `position` and the offset table.
  uint64_t room(uint64_t position) const { return position <= tableOffset_ ? tableOffset_ - position : 0; }

  const char* shapeOf(uint64_t index, Shape& shape) const {
    uint64_t position = 0;
    if (const char* problem = offsetOf(index, position)) return problem;
    const uint8_t marker = bytes_[position++];
    const uint8_t type = marker >> 4;
    uint64_t info = marker & 0x0F;
    shape = Shape{};

    switch (type) {
      case 0x0:  // false, true; null and fill are not written by anyone
        if (info != 0x8 && info != 0x9) return "unsupported singleton";
        shape.payload = 1;
        return nullptr;
      case 0x1:  // integer of 1, 2, 4 or 8 bytes
        if (info > 3) return "unsupported integer width";
        if (room(position) < (uint64_t{1} << info)) return "integer past the end";
        shape.payload = 8;
        return nullptr;
      case 0x2:  // real of 4 or 8 bytes
        if (info != 2 && info != 3) return "unsupported real width";
        if (room(position) < (uint64_t{1} << info)) return "real past the end";
        shape.payload = 8;
        return nullptr;
      case 0x3:  // date: an 8-byte real
        if (info != 3) return "unsupported date width";
        if (room(position) < 8) return "date past the end";
        shape.payload = 8;
        return nullptr;
      case 0x8:  // UID of 1, 2, 4 or 8 bytes
        if (!isWidth(info + 1)) return "unsupported UID width";
        if (room(position) < info + 1) return "UID past the end";
        if (readBigEndian(bytes_.data() + position, info + 1) > std::numeric_limits<uint32_t>::max()) {
          return "UID too large";
        }
        shape.payload = 8;
        return nullptr;
      case 0x4:
      case 0x5:
      case 0x6:
      case 0xA:
      case 0xD:
        break;
      default:
        return "unsupported object type";
    }

    if (info == 0x0F) {  // the count follows as an integer object
      if (room(position) < 1) return "count past the end";
      const uint8_t countMarker = bytes_[position++];
      if ((countMarker >> 4) != 0x1 || (countMarker & 0x0F) > 3) return "bad count";
      const uint64_t width = uint64_t{1} << (countMarker & 0x0F);
      if (room(position) < width) return "count past the end";
      info = readBigEndian(bytes_.data() + position, width);
      position += width;
    }
    const uint8_t* body = bytes_.data() + position;
    switch (type) {
      case 0x4:  // data
        if (info > room(position)) return "data past the end";
        shape.payload = info;
        return nullptr;
      case 0x5:  // ASCII text; libplist stops at a NUL, so none may occur
        if (info > room(position)) return "string past the end";
        for (uint64_t i = 0; i < info; ++i) {
          if (body[i] == 0 || body[i] > 0x7F) return "string is not ASCII";
        }
        shape.isString = true;
        shape.payload = info + 1;
        return nullptr;
      case 0x6: {  // UTF-16 text; libplist drops lone surrogates silently
        if (info == 0) return "empty UTF-16 string";
        if (info > room(position) / 2) return "string past the end";
        bool expectLow = false;
        for (uint64_t i = 0; i < info; ++i) {
          const uint16_t unit = static_cast<uint16_t>(readBigEndian(body + 2 * i, 2));
          const bool high = unit >= 0xD800 && unit <= 0xDBFF;
          const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
          if (unit == 0 || low != expectLow || (expectLow && high)) return "bad UTF-16 string";
          expectLow = high;
        }
        if (expectLow) return "bad UTF-16 string";
        shape.isString = true;
        shape.payload = 4 * (info + 1);
        return nullptr;
      }
      case 0xA:
        if (info > room(position) / refSize_) return "array past the end";
        shape.kind = Shape::kArray;
        break;
      case 0xD:
        if (info > room(position) / refSize_ / 2) return "dictionary past the end";
        shape.kind = Shape::kDictionary;
        break;
    }
    shape.count = info;
    shape.refs = position;
    return nullptr;
  }

  uint64_t childAt(const Shape& shape, uint64_t i) const {
    return readBigEndian(bytes_.data() + shape.refs + i * refSize_, refSize_);
  }

  // Depth-first over the references with an explicit stack; every object is
  // looked at once, and the size of the tree below it is kept for the other
  // references to it.
  const char* walk() {
    enum : uint8_t { kNew, kOnPath, kDone };
    std::vector<uint8_t> state(objectCount_, kNew);
    std::vector<uint64_t> treeNodes(objectCount_, 0);
    std::vector<uint64_t> treeBytes(objectCount_, 0);
    std::vector<uint8_t> isString(objectCount_, 0);

    struct Frame {
      uint64_t index;
      Shape shape;
      uint64_t next = 0;
      uint64_t nodes = 1;
      uint64_t bytes = 0;
    };
    std::vector<Frame> path;

    auto enter = [&](uint64_t index) -> const char* {
      if (path.size() >= limits_.maxDepth) return "nested too deeply";
      Frame frame{index, {}};
      if (const char* problem = shapeOf(index, frame.shape)) return problem;
      frame.bytes = frame.shape.payload + kNodeOverhead;
      isString[index] = frame.shape.isString;
      state[index] = kOnPath;
      path.push_back(frame);
      return nullptr;
    };
    auto add = [&](Frame& frame, uint64_t nodes, uint64_t bytes) -> const char* {
      frame.nodes += nodes;
      frame.bytes += bytes;
      if (frame.nodes > limits_.maxTreeNodes || frame.bytes > limits_.maxTreeBytes) return "expands too far";
      return nullptr;
    };

    if (const char* problem = enter(top_)) return problem;
    while (!path.empty()) {
      Frame& frame = path.back();
      if (frame.next < frame.shape.children()) {
        const bool isKey = frame.shape.kind == Shape::kDictionary && frame.next < frame.shape.count;
        const uint64_t child = childAt(frame.shape, frame.next++);
        if (child >= objectCount_) return "reference out of range";
        if (state[child] == kOnPath) return "reference cycle";
        if (state[child] == kDone) {
          if (isKey && !isString[child]) return "dictionary key is not a string";
          if (const char* problem = add(frame, treeNodes[child], treeBytes[child])) return problem;
          continue;
        }
        if (const char* problem = enter(child)) return problem;
        if (isKey && !isString[child]) return "dictionary key is not a string";
        continue;
      }
      const Frame done = frame;
      path.pop_back();
      state[done.index] = kDone;
      treeNodes[done.index] = done.nodes;
      treeBytes[done.index] = done.bytes;
      if (!path.empty()) {
        if (const char* problem = add(path.back(), done.nodes, done.bytes)) return problem;
      }
    }
    return nullptr;
  }

  std::span<const uint8_t> bytes_;
  BinaryPlistLimits limits_;
  uint64_t offsetSize_ = 0;
  uint64_t refSize_ = 0;
  uint64_t objectCount_ = 0;
  uint64_t top_ = 0;
  uint64_t tableOffset_ = 0;
};

}  // namespace

const char* binaryPlistProblem(std::span<const uint8_t> bytes, const BinaryPlistLimits& limits) {
  return Checker(bytes, limits).run();
}
