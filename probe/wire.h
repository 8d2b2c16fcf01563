// The record a probe child writes to its parent: a header, then frames, written step by step
// so that the parent keeps whatever arrived before the child stopped.
//
//   header   "QVPR", u32 version, u64 nonce (the value the parent put on the child's command line)
//   frame    u8 tag, u32 payload length, payload
//
// Every number is little-endian. The parent reads the record as untrusted input: a child is a
// graphics driver's host, and a driver may scribble over memory, write to any descriptor or
// stop half-way through a frame.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace quorvel::probe {

inline constexpr char kRecordMagic[4] = {'Q', 'V', 'P', 'R'};
inline constexpr uint32_t kRecordVersion = 1;
inline constexpr size_t kHeaderSize = 16;
inline constexpr size_t kFrameHeaderSize = 5;
// Far above any real answer (a device's property and feature structures are a few KiB), far
// below what would hurt the parent.
inline constexpr uint32_t kMaxFramePayload = 1u << 20;
inline constexpr size_t kMaxRecordBytes = 16u << 20;
// The most marks and answers one probe's attempt is kept with. Each probe sends a known number
// (the Vulkan probe of a machine with the most devices about 2,000, see vulkan_wire.cpp); a child
// that sends more is flooding its parent, whose memory then stays near the record's bytes
// rather than many times them.
inline constexpr size_t kMaxProbeFrames = 4096;

// The probes a child can run, in the order one child runs them.
enum class Probe : uint8_t { Nvml = 1, Vulkan = 2, OpenGl = 3 };
inline constexpr Probe kAllProbes[] = {Probe::Nvml, Probe::Vulkan, Probe::OpenGl};
bool IsProbe(uint32_t value);

enum class FrameTag : uint8_t {
    ProbeBegin = 1,  // u8 probe
    StepBegin = 2,   // u8 probe, u32 step, u32 index: the child is about to make this step's calls
    Answers = 3,     // u8 probe, u32 step, u32 index, then the step's answers (any bytes)
    ProbeEnd = 4,    // u8 probe: every call of the probe returned, its resources released
    Exception = 5,   // u32 code: the child's unhandled-exception filter, just before it ends
    End = 6,         // nothing: the record is complete
};

// One frame as read back. For StepBegin and Answers, step and index are the probe's own
// numbering (which step, and which device or display it concerns).
struct Frame {
    FrameTag tag = FrameTag::End;
    Probe probe = Probe::Nvml;
    uint32_t step = 0;
    uint32_t index = 0;
    uint32_t code = 0;     // Exception
    std::string payload;   // Answers
};

// Appends encoded values to a byte string. The answer encoders of the subsystems build on
// these; the frame functions below wrap them for the record.
class Encoder {
public:
    void U8(uint8_t value) { bytes_.push_back(static_cast<char>(value)); }
    void U32(uint32_t value);
    void U64(uint64_t value);
    void I32(int32_t value) { U32(static_cast<uint32_t>(value)); }
    void Bool(bool value) { U8(value ? 1 : 0); }
    // A u32 length, then the bytes.
    void Bytes(const void* data, size_t size);
    void String(const std::string& text) { Bytes(text.data(), text.size()); }
    // A plain structure copied whole: its size as u32, then its bytes. The reader accepts
    // only the exact size, so a structure that changed size between builds is refused.
    template <typename T>
    void Pod(const T& value) {
        static_assert(std::is_trivially_copyable_v<T>, "only plain structures travel whole");
        Bytes(&value, sizeof value);
    }
    // A u32 count; each element is written by the caller after it.
    void Count(size_t count) { U32(static_cast<uint32_t>(count)); }

    const std::string& bytes() const { return bytes_; }
    std::string Take() { return std::move(bytes_); }

private:
    std::string bytes_;
};

// Reads values back from untrusted bytes. The first failure (too few bytes, a length or count
// over its bound, a wrong structure size, a bool other than 0 or 1) sticks: every later read
// fails and returns zeros, so a decoder can read a whole answer and check ok() once.
class Decoder {
public:
    Decoder(const char* data, size_t size) : data_(data), size_(size) {}
    explicit Decoder(const std::string& bytes) : Decoder(bytes.data(), bytes.size()) {}

    uint8_t U8();
    uint32_t U32();
    uint64_t U64();
    int32_t I32() { return static_cast<int32_t>(U32()); }
    bool Bool();
    // Text of at most maxLength bytes.
    std::string String(size_t maxLength);
    template <typename T>
    T Pod() {
        static_assert(std::is_trivially_copyable_v<T> && std::is_default_constructible_v<T>,
                      "only plain structures travel whole");
        T value{};
        const char* at = Sized(sizeof value);
        if (at != nullptr) std::memcpy(&value, at, sizeof value);
        return value;
    }
    // A count of at most maxCount; also refused when fewer bytes remain than the elements
    // would need at minElementSize bytes each, so a lying count cannot make a caller reserve
    // memory the record does not hold.
    size_t Count(size_t maxCount, size_t minElementSize = 1);

    bool ok() const { return ok_; }
    size_t remaining() const { return ok_ ? size_ - at_ : 0; }
    // True when every read succeeded and every byte was read.
    bool Finished() const { return ok_ && at_ == size_; }
    void Fail() { ok_ = false; }

private:
    const char* Take(size_t n);
    // A u32 length that must equal size, then that many bytes.
    const char* Sized(size_t size);

    const char* data_;
    size_t size_;
    size_t at_ = 0;
    bool ok_ = true;
};

// The record's pieces as the child writes them.
std::string EncodeHeader(uint64_t nonce);
std::string EncodeProbeBegin(Probe probe);
std::string EncodeStepBegin(Probe probe, uint32_t step, uint32_t index);
std::string EncodeAnswers(Probe probe, uint32_t step, uint32_t index, const std::string& answers);
std::string EncodeProbeEnd(Probe probe);
std::string EncodeEnd();

// The exception frame, made on the stack: the child's unhandled-exception filter writes it from a
// process that has crashed, whose heap may be what broke.
struct ExceptionFrame {
    explicit constexpr ExceptionFrame(uint32_t code)
        : bytes{static_cast<unsigned char>(FrameTag::Exception), 4, 0, 0, 0, static_cast<unsigned char>(code),
                static_cast<unsigned char>(code >> 8), static_cast<unsigned char>(code >> 16),
                static_cast<unsigned char>(code >> 24)} {}
    std::string_view View() const { return {reinterpret_cast<const char*>(bytes), sizeof bytes}; }
    unsigned char bytes[9];
};

// Reads a record as it arrives, in pieces of any size. It checks the form of each frame
// (header, magic, version, nonce, tag, payload size and content, record size); the order of
// frames is the supervisor's to judge. After the first fault it stays failed.
class RecordReader {
public:
    explicit RecordReader(uint64_t nonce) : nonce_(nonce) {}

    // Appends the bytes and returns the frames they completed; false on a malformed record.
    bool Feed(const char* data, size_t size, std::vector<Frame>& frames);

    bool failed() const { return failed_; }
    bool sawHeader() const { return sawHeader_; }
    // A frame or header begun and not finished.
    bool partial() const { return !pending_.empty(); }
    const std::string& fault() const { return fault_; }

private:
    bool Fail(const char* why);
    bool DecodeFrame(uint8_t tag, const char* payload, uint32_t size, Frame& frame);

    uint64_t nonce_;
    std::string pending_;
    size_t total_ = 0;
    bool sawHeader_ = false;
    bool failed_ = false;
    std::string fault_;
};

}  // namespace quorvel::probe
