/*
 * Encodes and decodes the probe record. Encoder appends little-endian integers and
 * u32-length-prefixed bytes, and Decoder reads them back with a failure flag that sticks once set.
 * The Encode functions wrap each payload in a frame of a u8 tag and a u32 length. RecordReader
 * keeps the pieces it is fed in pending_, checks the 16-byte header once, then cuts out each whole
 * frame for DecodeFrame and keeps a partial frame for the next Feed. After its first failure every
 * later Feed returns false.
 */
#include "probe/wire.h"

#include <algorithm>

namespace quorvel::probe {

bool IsProbe(uint32_t value) {
    for (Probe p : kAllProbes) {
        if (static_cast<uint32_t>(p) == value) return true;
    }
    return false;
}

void Encoder::U32(uint32_t value) {
    // Least significant byte first: 0x01020304 is written as 04 03 02 01.
    for (int i = 0; i < 4; ++i) U8(static_cast<uint8_t>(value >> (8 * i)));
}

void Encoder::U64(uint64_t value) {
    for (int i = 0; i < 8; ++i) U8(static_cast<uint8_t>(value >> (8 * i)));
}

void Encoder::Bytes(const void* data, size_t size) {
    U32(static_cast<uint32_t>(size));
    bytes_.append(static_cast<const char*>(data), size);
}

const char* Decoder::Take(size_t n) {
    // The check is written as a difference so that at_ + n cannot overflow; once ok_ is false,
    // even Take(0) fails.
    if (!ok_ || size_ - at_ < n) {
        ok_ = false;
        return nullptr;
    }
    const char* at = data_ + at_;
    at_ += n;
    return at;
}

uint8_t Decoder::U8() {
    const char* at = Take(1);
    return at != nullptr ? static_cast<uint8_t>(*at) : 0;
}

uint32_t Decoder::U32() {
    const char* at = Take(4);
    if (at == nullptr) return 0;
    uint32_t value = 0;
    // Rebuilds the value from the highest byte down: bytes 04 03 02 01 give 0x01020304.
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(at[i]);
    return value;
}

uint64_t Decoder::U64() {
    const char* at = Take(8);
    if (at == nullptr) return 0;
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(at[i]);
    return value;
}

bool Decoder::Bool() {
    const uint8_t value = U8();
    // Any byte other than 0 or 1 fails the decoder, so a stray value never reads as true.
    if (value > 1) ok_ = false;
    return ok_ && value == 1;
}

std::string Decoder::String(size_t maxLength) {
    const uint32_t length = U32();
    // Text that is too long fails the decoder before Take, so Take returns null and the bytes are
    // never copied.
    if (length > maxLength) ok_ = false;
    const char* at = Take(length);
    return at != nullptr ? std::string(at, length) : std::string();
}

const char* Decoder::Sized(size_t size) {
    const uint32_t length = U32();
    // A wrong length fails the decoder, so the following Take returns null and Pod keeps its
    // zeroed value.
    if (ok_ && length != size) ok_ = false;
    return Take(size);
}

size_t Decoder::Count(size_t maxCount, size_t minElementSize) {
    const uint32_t count = U32();
    if (count > maxCount) ok_ = false;
    // Division is used instead of count * minElementSize so nothing overflows: with 10 bytes left
    // and 4-byte elements, 10 / 4 = 2, so a count of 3 is refused.
    if (ok_ && minElementSize > 0 && count > remaining() / minElementSize) ok_ = false;
    return ok_ ? count : 0;
}

std::string EncodeHeader(uint64_t nonce) {
    Encoder e;
    // 4 magic bytes, a u32 version and a u64 nonce make the 16 bytes of kHeaderSize.
    for (char c : kRecordMagic) e.U8(static_cast<uint8_t>(c));
    e.U32(kRecordVersion);
    e.U64(nonce);
    return e.Take();
}

namespace {

std::string FrameOf(FrameTag tag, const std::string& payload) {
    Encoder e;
    e.U8(static_cast<uint8_t>(tag));
    // The u8 tag and the u32 length are the 5 bytes of kFrameHeaderSize that Feed reads before the
    // payload.
    e.U32(static_cast<uint32_t>(payload.size()));
    return e.Take() + payload;
}

std::string ProbeStepPayload(Probe probe, uint32_t step, uint32_t index) {
    Encoder e;
    // These 9 bytes are the fixed prefix DecodeFrame reads before the free-form bytes of an
    // Answers frame.
    e.U8(static_cast<uint8_t>(probe));
    e.U32(step);
    e.U32(index);
    return e.Take();
}

}  // namespace

std::string EncodeProbeBegin(Probe probe) {
    // The payload is the single probe byte, and DecodeFrame refuses a longer one.
    return FrameOf(FrameTag::ProbeBegin, std::string(1, static_cast<char>(probe)));
}

std::string EncodeStepBegin(Probe probe, uint32_t step, uint32_t index) {
    return FrameOf(FrameTag::StepBegin, ProbeStepPayload(probe, step, index));
}

std::string EncodeAnswers(Probe probe, uint32_t step, uint32_t index, const std::string& answers) {
    return FrameOf(FrameTag::Answers, ProbeStepPayload(probe, step, index) + answers);
}

std::string EncodeProbeEnd(Probe probe) {
    return FrameOf(FrameTag::ProbeEnd, std::string(1, static_cast<char>(probe)));
}

std::string EncodeEnd() { return FrameOf(FrameTag::End, {}); }

bool RecordReader::Fail(const char* why) {
    // Only the first reason is kept, and clearing pending_ makes partial() false after a fault.
    if (!failed_) fault_ = why;
    failed_ = true;
    pending_.clear();
    return false;
}

bool RecordReader::DecodeFrame(uint8_t tag, const char* payload, uint32_t size, Frame& frame) {
    Decoder d(payload, size);
    frame.tag = static_cast<FrameTag>(tag);
    switch (frame.tag) {
        case FrameTag::ProbeBegin:
        case FrameTag::ProbeEnd:
        case FrameTag::StepBegin:
        case FrameTag::Answers: {
            const uint8_t probe = d.U8();
            // An empty payload reads as 0 here, which is no probe, so it fails as well.
            if (!IsProbe(probe)) return Fail("unknown probe");
            frame.probe = static_cast<Probe>(probe);
            if (frame.tag == FrameTag::StepBegin || frame.tag == FrameTag::Answers) {
                frame.step = d.U32();
                frame.index = d.U32();
            }
            // Everything after the 9-byte prefix is the answers, so the frame is accepted without
            // the Finished check; a payload shorter than the prefix leaves d failed and falls
            // through to that check.
            if (frame.tag == FrameTag::Answers && d.ok()) {
                frame.payload.assign(payload + (size - d.remaining()), d.remaining());
                return true;
            }
            break;
        }
        case FrameTag::Exception:
            frame.code = d.U32();
            break;
        case FrameTag::End:
            break;
        default:
            return Fail("unknown frame tag");
    }
    // A fixed-size frame must use exactly its payload: a ProbeBegin of two bytes or an Exception
    // of three fails here.
    return d.Finished() ? true : Fail("frame of the wrong size");
}

bool RecordReader::Feed(const char* data, size_t size, std::vector<Frame>& frames) {
    if (failed_) return false;
    // Compared against the room still allowed, so total_ + size cannot overflow; total_ counts
    // header and frame bytes alike.
    if (size > kMaxRecordBytes - total_) return Fail("record too long");
    total_ += size;
    pending_.append(data, size);

    size_t at = 0;
    if (!sawHeader_) {
        if (pending_.size() < kHeaderSize) {
            // A wrong magic is refused as soon as it shows.
            const size_t shown = std::min(pending_.size(), sizeof kRecordMagic);
            // For example, a pending "QX" is compared over 2 bytes with "QV" and fails at once,
            // before 16 bytes have arrived.
            if (pending_.compare(0, shown, kRecordMagic, shown) != 0) {
                return Fail("not a probe record");
            }
            return true;
        }
        Decoder d(pending_.data(), kHeaderSize);
        for (char c : kRecordMagic) {
            if (d.U8() != static_cast<uint8_t>(c)) return Fail("not a probe record");
        }
        if (d.U32() != kRecordVersion) return Fail("another record version");
        // The nonce must equal the one this reader was constructed with.
        if (d.U64() != nonce_) return Fail("wrong nonce");
        sawHeader_ = true;
        at = kHeaderSize;
    }
    while (pending_.size() - at >= kFrameHeaderSize) {
        Decoder d(pending_.data() + at, kFrameHeaderSize);
        const uint8_t tag = d.U8();
        const uint32_t length = d.U32();
        // The length is bounded before its payload is awaited, so a huge length is refused at once
        // instead of being buffered.
        if (length > kMaxFramePayload) return Fail("frame too long");
        // An incomplete payload stays in pending_, from its frame header on, for the next Feed.
        if (pending_.size() - at - kFrameHeaderSize < length) break;
        Frame frame;
        // Frames already pushed during this call stay in frames when a later frame fails.
        if (!DecodeFrame(tag, pending_.data() + at + kFrameHeaderSize, length, frame)) return false;
        frames.push_back(std::move(frame));
        at += kFrameHeaderSize + length;
    }
    // The consumed header and frames are erased once, after the loop, rather than once per frame.
    pending_.erase(0, at);
    return true;
}

}  // namespace quorvel::probe
