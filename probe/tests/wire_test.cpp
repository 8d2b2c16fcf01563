// The record between a probe child and its parent: values come back as written, and a record
// that is cut, lies about a size or carries what no child writes is refused.
#include <gtest/gtest.h>

#include <vulkan/vulkan_core.h>

#include <cstring>
#include <functional>

#include "probe/wire.h"

namespace quorvel::probe {
namespace {

// The decoder reads the values in the order the encoder wrote them.
TEST(Wire, ValuesComeBackAsWritten) {
    VkPhysicalDeviceProperties properties{};
    properties.vendorID = 0x10DE;
    properties.limits.maxImageDimension2D = 32768;
    // The name fits the fixed array with its terminator, so it comes back whole through Pod.
    std::strcpy(properties.deviceName, "Example GPU");

    Encoder e;
    e.U8(0xFE);
    e.U32(0xDEADBEEF);
    e.U64(0x0123456789ABCDEFull);
    e.I32(-7);
    e.Bool(true);
    e.String("NVIDIA Corporation");
    e.String("");
    // Pod writes the structure's bytes with their size, and the decoder refuses a size other than
    // that of the type it reads.
    e.Pod(properties);
    // On reading, Count(16, 4) allows at most 16 items and needs 4 bytes per item left: here 2
    // items, 8 bytes.
    e.Count(2);
    e.U32(5);
    e.U32(6);

    Decoder d(e.bytes());
    EXPECT_EQ(d.U8(), 0xFE);
    EXPECT_EQ(d.U32(), 0xDEADBEEFu);
    EXPECT_EQ(d.U64(), 0x0123456789ABCDEFull);
    EXPECT_EQ(d.I32(), -7);
    EXPECT_TRUE(d.Bool());
    // Strings are read against a bound on their length; an empty string passes even a bound of 0.
    EXPECT_EQ(d.String(64), "NVIDIA Corporation");
    EXPECT_EQ(d.String(0), "");
    const auto back = d.Pod<VkPhysicalDeviceProperties>();
    EXPECT_EQ(back.vendorID, 0x10DEu);
    EXPECT_EQ(back.limits.maxImageDimension2D, 32768u);
    EXPECT_STREQ(back.deviceName, "Example GPU");
    ASSERT_EQ(d.Count(16, 4), 2u);
    EXPECT_EQ(d.U32(), 5u);
    EXPECT_EQ(d.U32(), 6u);
    // Finished holds only when every byte was read and no read failed.
    EXPECT_TRUE(d.Finished());
}

// Each decoder read over bytes that do not hold what it expects fails, and the failure sticks.
TEST(Wire, DecoderRefusesWhatDoesNotFit) {
    // Builds a bare four-byte length or count, so a case can claim a size its bytes do not match.
    const auto u32 = [](uint32_t v) {
        Encoder e;
        e.U32(v);
        return e.Take();
    };
    const struct {
        const char* label;
        std::string bytes;
        std::function<void(Decoder&)> read;
    } cases[] = {
        {"u32 from three bytes", "abc", [](Decoder& d) { d.U32(); }},
        {"u64 from seven bytes", "abcdefg", [](Decoder& d) { d.U64(); }},
        {"a bool of 2", std::string(1, '\2'), [](Decoder& d) { d.Bool(); }},
        {"a string over its bound", u32(5) + "hello", [](Decoder& d) { d.String(4); }},
        {"a string longer than the bytes", u32(6) + "hello", [](Decoder& d) { d.String(100); }},
        {"a length near 4 GiB", u32(0xFFFFFFFF) + "x", [](Decoder& d) { d.String(SIZE_MAX); }},
        {"a structure of another size", u32(3) + "abc", [](Decoder& d) { d.Pod<uint32_t>(); }},
        {"a structure cut short", u32(4) + "abc", [](Decoder& d) { d.Pod<uint32_t>(); }},
        {"a count over its bound", u32(17), [](Decoder& d) { d.Count(16); }},
        {"a count the bytes cannot hold", u32(3) + "12345678", [](Decoder& d) { d.Count(16, 4); }},
    };
    // After a failed read U8 yields 0 and Finished stays false, even where bytes remain. The near
    // 4 GiB case sets no bound, so only the bytes left refuse it; the count case fails because 3
    // items of 4 bytes need 12 and 8 remain.
    for (const auto& c : cases) {
        Decoder d(c.bytes);
        c.read(d);
        EXPECT_FALSE(d.ok()) << c.label;
        EXPECT_EQ(d.U8(), 0) << c.label;
        EXPECT_FALSE(d.Finished()) << c.label;
    }
}

// The payload holds a NUL and a 1 byte to show the frame carries binary data; an exception frame
// sits between the probe's end and the record's end.
std::string SampleRecord(uint64_t nonce) {
    return EncodeHeader(nonce) + EncodeProbeBegin(Probe::Vulkan) + EncodeStepBegin(Probe::Vulkan, 3, 1) +
           EncodeAnswers(Probe::Vulkan, 3, 1, std::string("\0\1answers", 9)) + EncodeProbeEnd(Probe::Vulkan) +
           std::string(ExceptionFrame(0xC0000005).View()) + EncodeEnd();
}

// However the pipe cuts the record, the same frames come out, each once.
TEST(Wire, RecordReadInAnyPieces) {
    const std::string record = SampleRecord(42);
    // Every piece size from one byte to the whole record, so each possible cut is crossed.
    for (size_t piece = 1; piece <= record.size(); ++piece) {
        RecordReader reader(42);
        std::vector<Frame> frames;
        for (size_t at = 0; at < record.size(); at += piece) {
            ASSERT_TRUE(reader.Feed(record.data() + at, std::min(piece, record.size() - at), frames)) << piece;
        }
        // No bytes are left waiting once the whole record is fed.
        EXPECT_FALSE(reader.partial());
        // The header yields no frame, so six frames come from the seven parts.
        ASSERT_EQ(frames.size(), 6u) << piece;
        EXPECT_EQ(frames[0].tag, FrameTag::ProbeBegin);
        EXPECT_EQ(frames[0].probe, Probe::Vulkan);
        EXPECT_EQ(frames[1].tag, FrameTag::StepBegin);
        EXPECT_EQ(frames[1].step, 3u);
        EXPECT_EQ(frames[1].index, 1u);
        EXPECT_EQ(frames[2].tag, FrameTag::Answers);
        EXPECT_EQ(frames[2].payload, std::string("\0\1answers", 9));
        EXPECT_EQ(frames[3].tag, FrameTag::ProbeEnd);
        EXPECT_EQ(frames[4].code, 0xC0000005u);
        EXPECT_EQ(frames[5].tag, FrameTag::End);
    }
    // Cut anywhere: what came before the cut is read, and the rest is pending.
    RecordReader cut(42);
    std::vector<Frame> frames;
    // Without its last byte the End frame cannot be read; the five before it are, and the rest
    // waits.
    ASSERT_TRUE(cut.Feed(record.data(), record.size() - 1, frames));
    EXPECT_EQ(frames.size(), 5u);
    EXPECT_TRUE(cut.partial());
}

TEST(Wire, MalformedRecordsAreRefused) {
    const std::string header = EncodeHeader(7);
    // Builds a frame by hand (tag, four-byte length, payload), so a case can hold what the Encode
    // functions never write.
    const auto frame = [](uint8_t tag, const std::string& payload) {
        Encoder e;
        e.U8(tag);
        e.U32(static_cast<uint32_t>(payload.size()));
        return e.Take() + payload;
    };
    // Only the frame's head is written: a length over kMaxFramePayload is refused before any
    // payload arrives.
    Encoder tooLong;
    tooLong.U8(static_cast<uint8_t>(FrameTag::Answers));
    tooLong.U32(kMaxFramePayload + 1);
    // "QX" is refused from two bytes, without waiting for a full header; "another nonce" is a
    // valid header whose nonce, 8, differs from the 7 the reader expects.
    const struct {
        const char* label;
        std::string bytes;
    } cases[] = {
        {"another program's output", "XDG_RUNTIME_DIR is invalid"},
        {"a wrong magic at once", "QX"},
        {"another version", std::string("QVPR\2\0\0\0", 8) + std::string(8, '\0')},
        {"another nonce", EncodeHeader(8)},
        {"an unknown tag", header + frame(99, "")},
        {"a tag of zero", header + frame(0, "")},
        {"an unknown probe", header + frame(1, "\x09")},
        {"a probe begin of two bytes", header + frame(1, "\x02\x02")},
        {"a step mark cut short", header + frame(2, std::string("\x02\0\0\0", 4))},
        {"an exception code of two bytes", header + frame(5, "ab")},
        {"an end with a payload", header + frame(6, "x")},
        {"a frame over the bound", header + tooLong.Take()},
    };
    // Each reader expects nonce 7; once it refuses, it keeps a fault text and refuses even a valid
    // header fed after.
    for (const auto& c : cases) {
        RecordReader reader(7);
        std::vector<Frame> frames;
        EXPECT_FALSE(reader.Feed(c.bytes.data(), c.bytes.size(), frames)) << c.label;
        EXPECT_TRUE(reader.failed()) << c.label;
        EXPECT_FALSE(reader.fault().empty()) << c.label;
        EXPECT_FALSE(reader.Feed(header.data(), header.size(), frames)) << c.label << ": the failure sticks";
    }
}

// The bound counts bytes over all Feed calls, not within one.
TEST(Wire, RecordSizeIsBounded) {
    RecordReader reader(1);
    std::vector<Frame> frames;
    const std::string record = EncodeHeader(1);
    ASSERT_TRUE(reader.Feed(record.data(), record.size(), frames));
    // Answers frames at the payload bound, one after another, past the record's bound.
    const std::string answers = EncodeAnswers(Probe::Vulkan, 1, 0, std::string(kMaxFramePayload - 9, 'a'));
    size_t fed = record.size();
    bool ok = true;
    // The count includes the header, and frames are cleared each time, so only the record bound
    // can stop the reader.
    while (ok && fed <= kMaxRecordBytes) {
        ok = reader.Feed(answers.data(), answers.size(), frames);
        fed += answers.size();
        frames.clear();
    }
    // The refusal came only once the bytes fed passed kMaxRecordBytes, not before.
    EXPECT_FALSE(ok);
    EXPECT_GT(fed, kMaxRecordBytes);
}

}  // namespace
}  // namespace quorvel::probe
